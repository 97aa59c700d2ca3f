import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import type { RuleSet } from '@/api/records'
import RuleConversionExamples from '@/pages/rules/RuleConversionExamples.vue'
import type { RuleExampleGroup, RuleTrialResult } from '@/api/records'
import { fakeFetch, json, problem, settle } from '../support/fake-server'

const rule: RuleSet = {
  id: 'rule-1',
  name: '订单规则',
  sourceEngine: 'OceanBase',
  targetEngine: 'openGauss',
  builtIn: false,
  sourceVersion: '',
  targetVersion: '',
  mode: '',
  mappings: [{ id: 'mapping-1', sourceType: 'INT', condition: 'unsigned', targetType: 'BIGINT', parameters: 'inherit' }],
}

const example = (sourceType: string, extra: Partial<RuleTrialResult> = {}): RuleTrialResult => ({
  sourceType,
  targetType: 'NUMERIC(10,2)',
  match: 'builtin',
  basis: '内置数值转换',
  available: true,
  reason: '',
  ...extra,
})

const groups: RuleExampleGroup[] = [
  { sourceType: 'INT', examples: [example('int(11) unsigned', { match: 'general', targetType: 'BIGINT', mapping: rule.mappings![0] })] },
  { sourceType: 'GEOMETRY', examples: [example('geometry', { available: false, reason: '目标库没有空间类型。', targetType: 'TEXT' })] },
  ...Array.from({ length: 20 }, (_, i) => ({ sourceType: `DECIMAL_${i}`, examples: [example(`decimal(${i + 1},0)`)] })),
]

let wrapper: ReturnType<typeof mount> | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})

const text = () => document.querySelector('.rce')?.textContent ?? ''
const buttons = (label: string) => [...document.querySelectorAll('.rce button')].filter((b) => b.textContent?.trim() === label) as HTMLButtonElement[]
const trialInput = () => document.querySelector('.rce__trial-field input') as HTMLInputElement | null

async function open(server: Parameters<typeof fakeFetch>[0]) {
  const fake = fakeFetch(server)
  wrapper = mount(RuleConversionExamples, { props: { show: true, rule, direction: 'OceanBase → openGauss' }, attachTo: document.body })
  await settle(20)
  await nextTick()
  return fake
}

describe('RuleConversionExamples', () => {
  it('lists examples by page, searches, and locates the rule set’s own mapping', async () => {
    const server = await open((call) => (call.path === '/rules/rule-1/examples' ? json(200, { groups }) : undefined))
    expect(server.calls).toHaveLength(1)
    expect(text()).toContain('订单规则 · OceanBase → openGauss')
    expect(text()).toContain('第 1–18 种，共 22 种源类型')
    expect(text()).toContain('INT → BIGINT')
    expect(text()).toContain('无符号 · 继承源参数')
    expect(text()).toContain('回退到内置规则')
    expect(text()).toContain('候选声明 TEXT')
    expect(text()).toContain('目标库没有空间类型。')
    buttons('定位规则')[0].click()
    expect(wrapper!.emitted('locate')).toEqual([['mapping-1']])
    expect(buttons('定位规则')).toHaveLength(1)

    buttons('下一页')[0].click()
    await nextTick()
    expect(text()).toContain('第 19–22 种，共 22 种源类型')

    const search = document.querySelector('input[aria-label="搜索类型、命中条件或目标声明"]') as HTMLInputElement
    expect(document.querySelectorAll('[aria-label="搜索类型、命中条件或目标声明"]')).toHaveLength(1)
    search.value = '空间 类型'
    search.dispatchEvent(new Event('input'))
    await nextTick()
    expect(text()).toContain('第 1–1 种，共 1 种源类型')
    search.value = 'nothing'
    search.dispatchEvent(new Event('input'))
    await nextTick()
    expect(text()).toContain('没有符合搜索条件的转换示例。')
  })

  it('tries one declaration with the rule set as held, keeping only the newest answer', async () => {
    const answers: ((r: Response) => void)[] = []
    const server = await open((call) => {
      if (call.path.endsWith('/examples')) return json(200, { groups: groups.slice(0, 2) })
      if (call.path === '/rules/trial') return new Promise<Response>((resolve) => answers.push(resolve))
      return undefined
    })
    buttons('试一下')[0].click()
    await settle(20)
    await nextTick()
    expect(trialInput()!.value).toBe('int(11) unsigned')
    expect(buttons('收起')).toHaveLength(1)

    buttons('重新计算')[0].click()
    await settle()
    trialInput()!.value = ' int(11) unsigned '
    trialInput()!.dispatchEvent(new Event('input'))
    await nextTick()
    buttons('重新计算')[0].click()
    await settle()
    const trials = server.calls.filter((c) => c.path === '/rules/trial')
    expect(trials).toHaveLength(2)
    expect(trials[1].body).toEqual({ ruleId: 'rule-1', builtIn: false, sourceType: 'int(11) unsigned', rule })
    expect((trials[0].init.signal as AbortSignal).aborted).toBe(true)
    answers[0](json(200, example('stale')))
    answers[1](
      json(200, example('decimal(40,10)', { targetType: 'NUMERIC(40,10)', sourceShape: { integerDigits: 30, fractionalDigits: 10 }, targetShape: { integerDigits: 30, fractionalDigits: 10 } })),
    )
    await settle(20)
    await nextTick()
    expect(text()).toContain('整数位 30 → 30，小数位 10 → 10。')
    expect(text()).not.toContain('stale')

    trialInput()!.value = 'decimal(40,10)'
    trialInput()!.dispatchEvent(new Event('input'))
    await nextTick()
    expect(text()).not.toContain('整数位')
    buttons('重新计算')[0].click()
    await settle()
    answers[2](problem(409, 'RULE_STALE', '规则集已变化或不可用，请重新打开后试算。'))
    await settle(20)
    await nextTick()
    expect(text()).toContain('规则集已变化或不可用，请重新打开后试算。')

    trialInput()!.value = '  '
    trialInput()!.dispatchEvent(new Event('input'))
    await nextTick()
    expect(buttons('重新计算')[0].disabled).toBe(true)
    buttons('收起')[0].click()
    await nextTick()
    expect(trialInput()).toBeNull()
  })

  it('keeps the trial row under its example while a search moves the rows', async () => {
    await open((call) => (call.path.endsWith('/examples') ? json(200, { groups: groups.slice(0, 3) }) : undefined))
    const rowOf = (source: string) => [...document.querySelectorAll('.rce tbody tr')].find((r) => r.querySelector('th')?.textContent === source)
    const search = (value: string) => {
      const input = document.querySelector('.rce__search input') as HTMLInputElement
      input.value = value
      input.dispatchEvent(new Event('input'))
      return nextTick()
    }
    rowOf('geometry')!.querySelector('button')!.click()
    await settle(20)
    await nextTick()
    const field = trialInput()!
    expect(document.querySelector(`label[for="${field.id}"]`)?.textContent).toBe('源类型声明')
    field.value = 'geometry(point)'
    field.dispatchEvent(new Event('input'))
    await nextTick()

    await search('geometry')
    expect(rowOf('geometry')!.textContent).toContain('收起')
    expect(rowOf('geometry')!.nextElementSibling?.classList.contains('rce__trial')).toBe(true)
    expect(trialInput()!.value).toBe('geometry(point)')

    // Hidden by the search, the example takes its trial row with it.
    await search('int(11)')
    expect(trialInput()).toBeNull()
    expect(rowOf('int(11) unsigned')!.textContent).toContain('试一下')
    await search('')
    expect(trialInput()).toBeNull()
    expect(buttons('收起')).toHaveLength(0)
  })

  it('shows a read failure with a retry and reads again for a new rule object', async () => {
    let fail = true
    const server = await open(() => (fail ? problem(500, 'X', '') : json(200, {})))
    expect(text()).toContain('服务请求失败（500）')
    fail = false
    buttons('重试')[0].click()
    await settle(20)
    await nextTick()
    expect(text()).toContain('此规则集没有转换示例。')
    await wrapper!.setProps({ rule: { ...rule } })
    await settle(20)
    expect(server.calls).toHaveLength(3)
  })
})
