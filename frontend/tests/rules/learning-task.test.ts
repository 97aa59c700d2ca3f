import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import type { Engine, RuleSet } from '@/api/records'
import RulesLearningTask from '@/pages/rules/RulesLearningTask.vue'
import { workspaceStore } from '@/store/workspace'
import { fakeFetch, json, settle } from '../support/fake-server'
import { packageBytes, packageFile, table } from '../support/packages'

let wrapper: ReturnType<typeof mount> | undefined
beforeEach(() => {
  workspaceStore.state.connections = []
  workspaceStore.state.ruleSets = [
    { id: 'r', name: 'OceanBase → openGauss 学习草稿', sourceEngine: 'OceanBase', targetEngine: 'openGauss', builtIn: false, sourceVersion: '', targetVersion: '', mode: '', mappings: [] } as RuleSet,
  ]
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})

const text = () => wrapper!.element.textContent ?? ''
const button = (label: string) => [...wrapper!.element.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement

async function choose(side: 'source' | 'target', bytes: Uint8Array) {
  const input = wrapper!.element.querySelector(`input[data-side="${side}"]`) as HTMLInputElement
  Object.defineProperty(input, 'files', { value: [packageFile(bytes)], configurable: true })
  input.dispatchEvent(new Event('change'))
  for (let i = 0; i < 10; i++) {
    await new Promise((resolve) => setTimeout(resolve, 5))
    await settle()
  }
}

const source = packageBytes({ tables: [table('orders', [['id', 'INT(11)'], ['name', 'VARCHAR(20)'], ['memo', 'VARCHAR(64)'], ['nm', 'TEXT']])] })
const target = packageBytes({
  manifest: { engine: 'openGauss', name: '目标结构', sourceVersion: '7.0', sourceMode: 'A' },
  tables: [table('orders', [['id', 'INTEGER'], ['name', 'VARCHAR(20)'], ['memo', 'VARCHAR(64)'], ['note', 'CLOB']])],
})

describe('RulesLearningTask', () => {
  it('learns from two structure packages, adopts a candidate and saves a free draft name', async () => {
    const server = fakeFetch((call) => {
      if (call.path !== '/rules/learning-baseline') return undefined
      const pairs = (call.body as { pairs: { sourceType: string; targetType: string }[] }).pairs
      return json(200, { assessments: pairs.map((p) => ({ ...p, covered: p.sourceType.startsWith('INT'), defaultTarget: 'TEXT' })) })
    })
    wrapper = mount(RulesLearningTask, { props: { sourceEngine: 'OceanBase', targetEngine: 'openGauss' }, attachTo: document.body })
    expect(text()).toContain('离线结构包')
    expect(text()).toContain('未选择结构包')
    await choose('source', source)
    await choose('target', target)
    expect(text()).toContain('订单结构')
    expect(text()).toContain('更换结构包')
    expect(wrapper.emitted('dirty-change')?.[0]).toEqual([true])

    button('生成候选').click()
    await settle(30)
    await nextTick()
    expect(server.calls).toHaveLength(1)
    expect(server.calls[0].body).toMatchObject({ sourceEngine: 'OceanBase', targetEngine: 'openGauss', targetVersion: '7.0', targetMode: 'A' })
    expect(text()).toContain('审阅字段配对和候选规则')
    expect(text()).toContain('3 字段配对')
    expect(text()).toContain('内置规则已覆盖 1 个字段')
    expect(text()).toContain('1 条差异候选')
    expect(text()).toContain('未配对字段 · 来源 1 · 目标 1')
    expect(text()).toContain('继承源参数')

    const adopt = [...wrapper.element.querySelectorAll('input[type="radio"]')].find((r) => (r as HTMLInputElement).value === 'rule') as HTMLInputElement
    adopt.click()
    await nextTick()
    expect(text()).toContain('已选择 1 条候选')

    button('上一步').click()
    await nextTick()
    button('生成候选').click()
    await settle(30)
    await nextTick()
    expect(server.calls).toHaveLength(1)
    expect(text()).toContain('已选择 1 条候选')

    button('保存学习草稿').click()
    const [[saved]] = wrapper.emitted('save') as [[RuleSet]]
    expect(saved).toMatchObject({
      name: 'OceanBase → openGauss 学习草稿（2）',
      sourceEngine: 'OceanBase',
      targetEngine: 'openGauss',
      targetVersion: '7.0',
      mode: 'MySQL → A',
      builtIn: false,
      description: '学习样本：订单结构 / shop → 目标结构 / shop',
    })
    expect(saved.mappings).toEqual([
      expect.objectContaining({ sourceType: 'VARCHAR', targetType: 'VARCHAR', parameters: 'inherit', note: '学习样本（2）：orders.name → orders.name；orders.memo → orders.memo' }),
    ])
  })

  it('refuses a data package and two samples of one engine', async () => {
    fakeFetch(() => undefined)
    wrapper = mount(RulesLearningTask, { attachTo: document.body })
    await choose(
      'source',
      packageBytes({
        manifest: { packageKind: 'data' },
        tables: [table('orders', [['id', 'int']], { includeStructure: false, includeData: true, dataPath: 'data/1.ndjson', rowCount: 0 })],
        data: { 'data/1.ndjson': '' },
      }),
    )
    expect(text()).toContain('请选择包含表结构的版本包。')
    await choose('source', source)
    await choose('target', source)
    button('生成候选').click()
    await settle(10)
    expect(text()).toContain('请选择两个不同数据库类型的样本。')
  })
})

describe('RulesLearningTask with saved connections', () => {
  const connection = (id: string, engine: Engine) => ({
    id,
    name: id,
    engine,
    host: 'h',
    port: 1,
    username: 'u',
    databases: ['shop'],
    version: 'v0',
    mode: '',
  })
  const columns = (engine: string) =>
    engine === 'OceanBase' ? [['id', 'INT(11)'], ['code', 'VARCHAR(20)']] : [['id', 'INTEGER'], ['code', 'NVARCHAR2(20)']]

  it('preselects connections of the direction, reads both sides and their tables, and sends the tested versions', async () => {
    workspaceStore.state.connections = [connection('ob', 'OceanBase'), connection('og', 'openGauss')]
    workspaceStore.state.catalogs = {}
    const server = fakeFetch((call) => {
      const id = call.path.split('/')[2]
      const engine = id === 'ob' ? 'OceanBase' : 'openGauss'
      if (call.path.includes('/catalog')) {
        return json(200, [{ name: 'shop', schemas: [{ name: 'app', tables: [{ name: 'orders', comment: '', kind: 'table', columns: null, indexes: null, rows: null }, { name: 'v', comment: '', kind: 'view', columns: null, indexes: null, rows: null }] }] }])
      }
      if (call.path.includes('/table?')) {
        return json(200, { ...table('orders', columns(engine) as [string, string][]), rows: null })
      }
      if (call.path === '/connection-tests') {
        const tested = (call.body as { connection: { id: string } }).connection.id
        return json(200, { database: 'shop', databases: ['shop'], mode: tested === 'og' ? 'A' : 'MySQL', schema: 'app', version: tested + '-tested' })
      }
      if (call.path === '/rules/learning-baseline') {
        const pairs = (call.body as { pairs: { sourceType: string; targetType: string }[] }).pairs
        return json(200, { assessments: pairs.map((p) => ({ ...p, covered: p.sourceType.startsWith('INT') })) })
      }
      return undefined
    })
    wrapper = mount(RulesLearningTask, { props: { sourceEngine: 'OceanBase', targetEngine: 'openGauss' }, attachTo: document.body })
    await settle(30)
    expect(text()).toContain('在线数据库')
    // Each side's choices are comboboxes named like their labels.
    for (const name of ['连接', '数据库', 'Schema']) expect(wrapper.element.querySelectorAll(`[role="combobox"][aria-label="${name}"]`)).toHaveLength(2)
    button('生成候选').click()
    for (let i = 0; i < 10; i++) await settle(10)
    await nextTick()
    expect(server.calls.filter((c) => c.path.includes('/table?')).map((c) => c.path)).toEqual([
      '/connections/ob/table?database=shop&schema=app&table=orders',
      '/connections/og/table?database=shop&schema=app&table=orders',
    ])
    const baseline = server.calls.find((c) => c.path === '/rules/learning-baseline')!
    expect(baseline.body).toMatchObject({ sourceVersion: 'ob-tested', targetVersion: 'og-tested', sourceMode: 'MySQL', targetMode: 'A' })
    expect(text()).toContain('ob / shop / app → og / shop / app')
    expect(text()).toContain('2 字段配对')
    expect(text()).toContain('VARCHAR(20)')
    expect(text()).toContain('NVARCHAR2(20)')
    expect(text()).toContain('草稿名称')
  })

  it.each([
    { removed: ['og'], message: '目标结构连接已不可用，请重新选择。' },
    { removed: ['ob', 'og'], message: '来源结构连接已不可用，请重新选择。' },
  ])('names the side whose connection was removed ($removed)', async ({ removed, message }) => {
    workspaceStore.state.connections = [connection('ob', 'OceanBase'), connection('og', 'openGauss')]
    workspaceStore.state.catalogs = {}
    fakeFetch((call) =>
      call.path.includes('/catalog') ? json(200, [{ name: 'shop', schemas: [{ name: 'app', tables: [] }] }]) : undefined,
    )
    wrapper = mount(RulesLearningTask, { props: { sourceEngine: 'OceanBase', targetEngine: 'openGauss' }, attachTo: document.body })
    await settle(30)
    workspaceStore.state.connections = workspaceStore.state.connections.filter((c) => !removed.includes(c.id))
    for (const id of removed) delete workspaceStore.state.catalogs[id]
    await nextTick()
    button('生成候选').click()
    await settle(10)
    await nextTick()
    expect(text()).toContain(message)
    expect(text()).not.toContain('请选择两端的 Schema。')
  })
})
