import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import type { RuleMapping } from '@/api/records'
import BuiltInRuleCoverage from '@/pages/rules/BuiltInRuleCoverage.vue'
import type { RuleCoverage } from '@/api/records'
import { fakeFetch, json, problem, settle } from '../support/fake-server'

const m = (sourceType: string, targetType: string, extra: Partial<RuleMapping> = {}): RuleMapping => ({
  id: 'm-' + sourceType,
  sourceType,
  condition: '',
  targetType,
  parameters: 'inherit',
  ...extra,
})

const report: RuleCoverage = {
  evidenceVersion: '1',
  sourceEngine: 'OceanBase',
  targetEngine: 'openGauss',
  entries: [
    { sourceType: 'int(11) unsigned', sourceStatus: 'supported' },
    { sourceType: 'geometry', sourceStatus: 'catalog-only' },
    ...Array.from({ length: 60 }, (_, i) => ({ sourceType: `custom_${i}`, sourceStatus: 'supported' })),
  ],
  recommendations: [m('int', 'INTEGER'), m('VARCHAR', 'VARCHAR', { condition: '长度<=100' })],
  commonTypes: ['INTEGER', 'VARCHAR', 'SET'],
}

let wrapper: ReturnType<typeof mount> | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})

const text = () => document.querySelector('.brc')?.textContent ?? ''
const button = (label: string) =>
  [...document.querySelectorAll('.brc button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined
const rowOf = (source: string) =>
  [...document.querySelectorAll('.brc tbody tr')].find((r) => r.querySelector('th')?.textContent?.trim() === source)

async function open(props: Record<string, unknown> = {}) {
  wrapper = mount(BuiltInRuleCoverage, { props: { show: true, ruleId: 'builtin/ob og', ...props }, attachTo: document.body })
  await settle(20)
  await nextTick()
}

describe('BuiltInRuleCoverage', () => {
  it('reads the report once per rule, shows configured, recommended and policy rows, and configures', async () => {
    const server = fakeFetch((call) => (call.path.endsWith('/coverage') ? json(200, report) : undefined))
    await open({
      mappings: [m('INT', 'NUMBER(10)', { id: 'a' }), m('TEXT', 'CLOB', { id: 'b' })],
      savedMappings: [m('INT', 'NUMBER(10)', { id: 'a' })],
      policies: [{ sourceType: 'SET', note: '需人工确认' }],
      copyOnConfigure: true,
    })
    expect(server.calls.map((c) => c.path)).toEqual(['/rules/builtin%2Fob%20og/coverage'])
    expect(text()).toContain('OceanBase → openGauss')
    expect(text()).toContain('新增配置会放入自定义副本，保存后生效。')
    const integer = rowOf('INT')!
    expect(integer.textContent).toContain('NUMBER(10)')
    expect(integer.textContent).toContain('固定声明')
    expect(integer.textContent).not.toContain('待保存')
    expect(integer.textContent).toContain('INTEGER')
    expect(integer.querySelector('button')).toBeNull()

    const set = rowOf('SET')!
    expect(set.textContent).toContain('待处理')
    expect(set.textContent).toContain('需人工确认')
    ;(set.querySelector('button') as HTMLButtonElement).click()
    expect(wrapper!.emitted('configure')).toEqual([[{ sourceType: 'SET', mapping: undefined }]])

    const varchar = rowOf('VARCHAR')!
    expect(varchar.textContent).toContain('继承源参数 · 长度<=100')
    ;(varchar.querySelector('button') as HTMLButtonElement).click()
    expect(wrapper!.emitted('configure')![1]).toEqual([{ sourceType: 'VARCHAR', mapping: report.recommendations![1] }])

    button('全部类型')!.click()
    await nextTick()
    expect(text()).toContain('第 1–40 项，共 64 项')
    button('下一页')!.click()
    await nextTick()
    expect(rowOf('TEXT')!.textContent).toContain('待保存')
    expect(rowOf('GEOMETRY')).toBeUndefined()
    expect(text()).toContain('第 41–64 项，共 64 项')

    // The name belongs to the input itself, not to the field's wrapper.
    const search = document.querySelector('input[aria-label="搜索源字段类型"]') as HTMLInputElement
    expect(document.querySelectorAll('[aria-label="搜索源字段类型"]')).toHaveLength(1)
    search.value = ' nothing '
    search.dispatchEvent(new Event('input'))
    await nextTick()
    expect(text()).toContain('没有符合条件的字段类型。')
    expect(text()).not.toContain('可切换到「全部类型」继续查找。')
    expect(text()).toContain('第 0–0 项，共 0 项')

    await wrapper!.setProps({ show: false })
    await wrapper!.setProps({ show: true })
    await settle()
    expect(server.calls).toHaveLength(1)
    expect(text()).toContain('第 1–3 项，共 3 项')
  })

  it('shows a failure with a retry, and drops the answer of a rule that changed', async () => {
    let fail = true
    const server = fakeFetch((call) => {
      if (call.path === '/rules/slow/coverage') return new Promise<Response>(() => {})
      return fail ? problem(500, 'X', '') : json(200, { ...report, commonTypes: null, entries: null, recommendations: null })
    })
    await open({ ruleId: 'a' })
    expect(text()).toContain('服务请求失败（500）')
    fail = false
    button('重试')!.click()
    await settle(20)
    expect(text()).toContain('共 51 项')

    await wrapper!.setProps({ ruleId: 'slow' })
    await settle()
    expect(text()).toContain('正在读取字段类型…')
    const slow = server.calls.at(-1)!
    await wrapper!.setProps({ ruleId: 'a' })
    await settle()
    expect((slow.init.signal as AbortSignal).aborted).toBe(true)
    expect(text()).toContain('共 51 项')
    expect(server.calls.filter((c) => c.path === '/rules/a/coverage')).toHaveLength(2)
  })
})
