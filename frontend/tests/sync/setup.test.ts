import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { NSelect } from 'naive-ui'
import type { Connection, DbDatabase, Engine, SyncRecord, RuleSet, Snapshot, SnapshotTable } from '@/api/records'
import SyncPage from '@/pages/sync/index.vue'
import {
  connectionSignature,
  defaultDatabase,
  defaultSchema,
  fittingRuleSet,
  packageCounts,
  packageErrorText,
  scopeText,
  targetConnectionOrder,
} from '@/pages/sync/setup'
import { workspaceStore } from '@/store/workspace'
import { fakeFetch, json, problem, settle, type Call } from '../support/fake-server'

const connection = (id: string, engine: Engine, extra: Partial<Connection> = {}): Connection => ({
  id,
  name: id,
  engine,
  host: 'h-' + id,
  port: 5432,
  username: 'u',
  databases: ['app'],
  version: '',
  mode: '',
  ...extra,
})
const catalog = (schemas: string[], database = 'app'): DbDatabase[] => [
  { name: database, schemas: schemas.map((name) => ({ name, tables: [] })) },
]
const ruleSet = (id: string, builtIn: boolean, sourceEngine = 'OceanBase', targetEngine = 'openGauss'): RuleSet => ({
  id,
  name: id,
  sourceEngine,
  targetEngine,
  builtIn,
  sourceVersion: '',
  targetVersion: '',
  mode: '',
  mappings: [],
})
const packageTable = (name: string, extra: Partial<SnapshotTable>): SnapshotTable => ({
  name,
  comment: '',
  kind: 'table',
  columns: [],
  indexes: [],
  rows: null,
  includeStructure: false,
  includeData: false,
  ...extra,
})
const snapshot = (tables: SnapshotTable[], engine = 'OceanBase'): Snapshot => ({
  id: 'snap',
  name: '订单库',
  engine,
  connectionName: 'orders',
  database: 'app',
  schema: 'app',
  createdAt: '2026-01-02T03:04:05Z',
  tables,
})

describe('set-up helpers', () => {
  it.each([
    ['db', 'db', 'c / db'],
    ['db', 'public', 'c / db.public'],
    ['', 'public', 'c / public'],
    ['db', '', 'c / db'],
  ])('scope text of %s and %s', (database, schema, text) => expect(scopeText('c', database, schema)).toBe(text))

  it('picks databases, schemas and rule sets as the set-up starts them', () => {
    const two = [...catalog(['x', 'public']), { name: 'b', schemas: [] }]
    expect(defaultDatabase(two, 'b', connection('c', 'openGauss'))).toBe('b')
    expect(defaultDatabase(two, 'gone', connection('c', 'openGauss', { defaultDatabase: 'b' }))).toBe('b')
    expect(defaultDatabase(two, 'gone', connection('c', 'openGauss', { defaultDatabase: 'nope' }))).toBe('app')
    expect(defaultSchema(two, 'app')).toBe('public')
    expect(defaultSchema(catalog(['x', 'y']), 'app')).toBe('x')
    expect(defaultSchema(two, 'b')).toBe('')
    const sets = [ruleSet('mine', false), ruleSet('built', true)]
    expect(fittingRuleSet(sets, 'mine')).toBe('mine')
    expect(fittingRuleSet(sets, 'gone')).toBe('built')
    expect(fittingRuleSet([ruleSet('only', false)], '')).toBe('only')
    expect(fittingRuleSet([], 'gone')).toBe('')
  })

  it('orders target connections by the source engine and signs a scope with its connection', () => {
    const list = [connection('a', 'openGauss'), connection('b', 'OceanBase'), connection('c', 'openGauss')]
    expect(targetConnectionOrder(list, 'OceanBase').map((c) => c.id)).toEqual(['b', 'a', 'c'])
    expect(targetConnectionOrder(list, '').map((c) => c.id)).toEqual(['a', 'b', 'c'])
    const scope = { connectionId: 'a', database: 'app', schema: 'public' }
    expect(connectionSignature(scope, list[0])).not.toBe(connectionSignature(scope, { ...list[0], port: 1 }))
  })

  it('counts the package part of a kind and names a package still in use', () => {
    const tables = [
      packageTable('a', { includeStructure: true, includeData: true, rowCount: 5 }),
      packageTable('v', { kind: 'view', includeStructure: true, includeData: true, rowCount: 9 }),
      packageTable('b', { includeData: true, rows: [{}, {}] }),
    ]
    expect(packageCounts(snapshot(tables), 'structure')).toEqual({ tables: 2, rows: 0 })
    expect(packageCounts(snapshot(tables), 'data')).toEqual({ tables: 2, rows: 7 })
    expect(packageErrorText('坏了。', undefined)).toBe('坏了。')
    expect(packageErrorText('坏了。', 'a.velk')).toBe('坏了。 仍使用已打开的版本包「a.velk」。')
  })
})

let wrapper: VueWrapper | undefined

beforeEach(() => {
  workspaceStore.state.connections = []
  workspaceStore.state.catalogs = {}
  workspaceStore.state.ruleSets = []
  workspaceStore.ui.identity = { username: 'me', role: 'admin' }
  workspaceStore.ui.connectionOpen = false
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

const text = () => wrapper!.text()
const buttonOf = (label: string) => wrapper!.findAll('button').find((b) => b.text().trim() === label)

function select(id: string) {
  const found = wrapper!.findAllComponents(NSelect).find((s) => (s.props('inputProps') as { id?: string } | undefined)?.id === id)
  if (!found) throw new Error('no select ' + id)
  return found
}

async function choose(id: string, value: string) {
  select(id).vm.$emit('update:value', value)
  await settle(20)
}

type Handler = (call: Call) => Response | Promise<Response> | undefined

function server(more: Handler = () => undefined) {
  return fakeFetch((call) => {
    const answer = more(call)
    if (answer) return answer
    if (call.path === '/tasks') return json(200, { tasks: [], eventId: 0 })
    const read = /^\/connections\/(\w+)\/catalog/.exec(call.path)
    if (read) return json(200, catalog(['public']))
    return undefined
  })
}

async function mountPage() {
  wrapper = mount(SyncPage, { attachTo: document.body })
  await settle(10)
}

async function goOnline() {
  await buttonOf('在线连接')!.trigger('click')
  await settle(10)
}

describe('SyncPage set-up', () => {
  it('offers the password after a refused read and reads again once the connection is saved', async () => {
    let refuse = true
    server((call) =>
      call.path.startsWith('/connections/src/catalog') && refuse
        ? problem(400, 'DB_AUTH_FAILED', '数据库拒绝了登录。')
        : undefined,
    )
    workspaceStore.state.connections = [connection('src', 'openGauss'), connection('dst', 'openGauss')]
    await mountPage()
    await goOnline()
    await choose('sync-source-connection', 'src')
    expect(text()).toContain('数据库拒绝了登录。')
    await buttonOf('填写密码')!.trigger('click')
    expect(workspaceStore.ui).toMatchObject({ connectionOpen: true, connectionIntent: 'password', editingConnectionId: 'src' })

    refuse = false
    workspaceStore.state.connections[0] = { ...workspaceStore.state.connections[0] }
    await settle(30)
    expect(text()).not.toContain('数据库拒绝了登录。')
    expect(buttonOf('填写密码')).toBeUndefined()
    expect(text()).toContain('app.public')
  })

  it('empties the target when its connection is deleted and refuses the same scope as target', async () => {
    server()
    workspaceStore.state.connections = [connection('src', 'openGauss'), connection('dst', 'openGauss')]
    await mountPage()
    await goOnline()
    await choose('sync-source-connection', 'src')
    await choose('sync-target-connection', 'src')
    expect(text()).toContain('请选择与来源不同的目标范围。')
    expect(buttonOf('比对结构')!.attributes('disabled')).toBeDefined()
    await choose('sync-target-connection', 'dst')
    expect(buttonOf('比对结构')!.attributes('disabled')).toBeUndefined()
    workspaceStore.state.connections = workspaceStore.state.connections.filter((c) => c.id !== 'dst')
    await settle(10)
    expect(text()).toContain('尚未选择目标连接。')
    expect(select('sync-target-connection').props('value')).toBeNull()
  })

  it('keeps the comparison closed across engines without a rule set and offers the rules page', async () => {
    server()
    workspaceStore.state.connections = [connection('src', 'OceanBase'), connection('dst', 'openGauss')]
    await mountPage()
    await goOnline()
    await choose('sync-source-connection', 'src')
    await choose('sync-target-connection', 'dst')
    expect(text()).toContain('OceanBase → openGauss 暂无可用规则。')
    expect(buttonOf('比对结构')!.attributes('disabled')).toBeDefined()
    workspaceStore.state.ruleSets = [ruleSet('other', true, 'openGauss', 'OceanBase'), ruleSet('built', true)]
    await settle(10)
    expect(select('sync-rule-set').props('value')).toBe('built')
    expect(buttonOf('比对结构')!.attributes('disabled')).toBeUndefined()
    workspaceStore.state.ruleSets = []
    await settle(10)
    await buttonOf('配置规则')!.trigger('click')
    expect(workspaceStore.ui.page).toBe('rules')
    workspaceStore.ui.page = 'sync'
  })

  it('shows only the newest package and refuses one without the part of the kind', async () => {
    const structurePackage = snapshot([packageTable('a', { includeStructure: true })])
    const dataPackage = snapshot([packageTable('b', { includeData: true })])
    let uploads = 0
    let refuseKind = false
    let releaseFirst: (response: Response) => void = () => {}
    server((call) => {
      if (call.path.startsWith('/uploads')) {
        uploads++
        if (uploads === 1) return new Promise<Response>((resolve) => (releaseFirst = resolve))
        return json(200, { uploadId: 'u' + uploads })
      }
      if (call.path === '/tasks' && call.method === 'POST') {
        const body = call.body as { uploadId: string }
        if (refuseKind) {
          return json(200, { id: 't', kind: 'validate_package', status: 'failed', message: '版本包类型与当前同步任务不一致。', phase: '', completed: 0, total: 0, createdAt: '', updatedAt: '', version: 1 })
        }
        const result = body.uploadId === 'u3' ? { snapshotId: 's3', snapshot: dataPackage } : { snapshotId: 's', snapshot: structurePackage }
        return json(200, { id: 't', kind: 'validate_package', status: 'succeeded', phase: '', completed: 0, total: 0, createdAt: '', updatedAt: '', version: 1, result })
      }
      return undefined
    })
    await mountPage()
    const input = wrapper!.find('input[aria-label="来源版本包文件"]')
    const pick = async (name: string) => {
      Object.defineProperty(input.element, 'files', { value: [new File(['x'], name)], configurable: true })
      await input.trigger('change')
      await settle(20)
    }
    await pick('first.velk')
    expect(text()).toContain('正在读取版本包…')
    await pick('second.velk')
    releaseFirst(json(200, { uploadId: 'u1' }))
    await settle(20)
    expect(text()).toContain('second.velk')
    expect(text()).not.toContain('first.velk')
    expect(text()).toContain('更换版本包')
    expect(text()).toContain('表结构1 张表')

    await pick('data.velk')
    expect(text()).toContain('请选择离线结构包。 仍使用已打开的版本包「second.velk」。')
    expect(text()).toContain('second.velk')

    // The server refuses the other kind itself; the page still names the kind it wants.
    refuseKind = true
    await pick('other.velk')
    expect(text()).toContain('请选择离线结构包。 仍使用已打开的版本包「second.velk」。')
    expect(text()).not.toContain('版本包类型与当前同步任务不一致。')
  })

  it('names a package source by its connection and scope before the comparison', async () => {
    const dataPackage = snapshot([packageTable('b', { includeData: true })])
    server((call) => {
      if (call.path.startsWith('/uploads')) return json(200, { uploadId: 'u' })
      if (call.path === '/tasks' && call.method === 'POST') {
        return json(200, { id: 't', kind: 'validate_package', status: 'succeeded', phase: '', completed: 0, total: 0, createdAt: '', updatedAt: '', version: 1, result: { snapshotId: 's', snapshot: dataPackage } })
      }
      return undefined
    })
    workspaceStore.state.connections = [connection('dst', 'OceanBase')]
    await mountPage()
    await buttonOf('数据同步')!.trigger('click')
    await settle(10)
    const input = wrapper!.find('input[aria-label="来源版本包文件"]')
    Object.defineProperty(input.element, 'files', { value: [new File(['x'], 'pkg-data.velk')], configurable: true })
    await input.trigger('change')
    await settle(20)
    await choose('sync-target-connection', 'dst')
    await buttonOf('选择比对表')!.trigger('click')
    await settle(10)
    const scopes = wrapper!.findAll('.scope__scope').map((found) => found.text())
    expect(scopes).toEqual(['orders / app', 'dst / app.public'])
  })

  it('holds a comparison with precision issues as a review until the inputs change', async () => {
    const issue = { table: 'orders', column: 'amount', sourceType: 'DECIMAL(70,2)', targetType: 'NUMERIC(38,2)', targetEngine: 'openGauss', reason: '超出精度' }
    const posted: unknown[] = []
    server((call) => {
      if (call.path === '/tasks' && call.method === 'POST') {
        posted.push(call.body)
        const result = { planId: 'p'.repeat(32), snapshot: snapshot([]), tables: [{ name: 'orders', decimalPrecisionIssues: [issue] }] }
        return json(200, { id: 't', kind: 'compare_structure', status: 'succeeded', phase: '', completed: 0, total: 0, createdAt: '', updatedAt: '', version: 1, result })
      }
      const read = /^\/connections\/dst\/catalog/.exec(call.path)
      if (read) return json(200, catalog(['public', 'other']))
      return undefined
    })
    workspaceStore.state.connections = [connection('src', 'openGauss'), connection('dst', 'openGauss')]
    await mountPage()
    await goOnline()
    await choose('sync-source-connection', 'src')
    await choose('sync-target-connection', 'dst')
    await buttonOf('比对结构')!.trigger('click')
    await settle(30)
    expect(posted).toHaveLength(1)
    expect(posted[0]).toMatchObject({ kind: 'compare_structure', source: { connectionId: 'src', database: 'app', schema: 'public' }, tables: [] })
    expect(text()).toContain('1 个字段超出目标精度范围')
    expect(text()).toContain('orders.amount')
    expect(text()).toContain('openGauss · 超出精度')
    expect(buttonOf('查看比对结果')).toBeDefined()
    await choose('sync-target-schema', 'other')
    expect(text()).not.toContain('超出目标精度范围')
    expect(buttonOf('比对结构')).toBeDefined()
  })

  it('previews the plan with its default selection and tells a viewer that publishing is not allowed', async () => {
    workspaceStore.ui.identity = { username: 'v', role: 'viewer' }
    const base = { comment: '', kind: 'table', indexes: [], rows: null }
    const plan = {
      planId: 'p'.repeat(32),
      snapshot: snapshot([], 'openGauss'),
      tables: [
        {
          name: 'orders',
          source: { ...base, name: 'orders', columns: [{ name: 'id', type: 'int', nullable: false }], includeStructure: true, includeData: false },
          desired: { ...base, name: 'orders', columns: [{ name: 'id', type: 'int', nullable: false }] },
          structure: [{ label: '新增表', sql: 'CREATE TABLE orders (id int);' }],
          data: [],
          structureIssues: [],
          dataIssues: [],
          dataSql: [],
        },
      ],
    }
    server((call) =>
      call.path === '/tasks' && call.method === 'POST'
        ? json(200, { id: 't', kind: 'compare_structure', status: 'succeeded', phase: '', completed: 0, total: 0, createdAt: '', updatedAt: '', version: 1, result: plan })
        : undefined,
    )
    workspaceStore.state.connections = [connection('src', 'openGauss'), connection('dst', 'openGauss')]
    await mountPage()
    await goOnline()
    await choose('sync-source-connection', 'src')
    await choose('sync-target-connection', 'dst')
    await buttonOf('比对结构')!.trigger('click')
    await settle(30)
    expect(text()).toContain('结构比对')
    expect(text()).toContain('已选 1 张表 · 结构 1 项')
    expect(text()).toContain('目标缺表')
    const refused = buttonOf('无发布权限')!
    expect(refused.attributes('disabled')).toBeDefined()
    expect(buttonOf('检查并确认')).toBeUndefined()
  })

  it('confirms, runs and shows the record of the run', async () => {
    const base = { comment: '', kind: 'table', indexes: [], rows: null }
    const columns = [{ name: 'id', type: 'int', nullable: false }]
    const table = (name: string, target: boolean) => ({
      name,
      source: { ...base, name, columns, includeStructure: true, includeData: false },
      target: target ? { ...base, name, columns: [] } : undefined,
      desired: { ...base, name, columns },
      structure: [target ? { label: '新增字段 id', sql: 'ALTER;', column: 'id', change: 'add' } : { label: '新增表', sql: 'CREATE;' }],
      data: [],
      structureIssues: [],
      dataIssues: [],
      dataSql: [],
    })
    const plan = { planId: 'p'.repeat(32), snapshot: snapshot([], 'openGauss'), tables: [table('fresh', false), table('old', true)] }
    const record = { id: 'abc', label: 'x', kind: 'structure', source: 's', target: 'dst / app.public', createdAt: '2026-01-01T00:00:00Z', status: 'success', applied: 2, skipped: 0, rowsInserted: 0, rowsUpdated: 0, results: [{ table: 'fresh', status: 'applied', message: '', inserts: 0, updates: 0, structure: true }] }
    const posted: { kind: string; structureColumns?: unknown; tables?: unknown }[] = []
    const task = (kind: string, result: unknown) => json(200, { id: 't', kind, status: 'succeeded', phase: '', completed: 0, total: 0, createdAt: '', updatedAt: '', version: 1, result })
    server((call) => {
      if (call.path === '/tasks' && call.method === 'POST') {
        const body = call.body as { kind: string }
        posted.push(body)
        return body.kind === 'apply_plan' ? task('apply_plan', record) : task(body.kind, plan)
      }
      if (call.path === '/workspace') return json(200, { connections: workspaceStore.state.connections, history: [record], identity: { username: 'me', role: 'admin' }, ruleSets: [] })
      return undefined
    })
    workspaceStore.state.connections = [connection('src', 'openGauss'), connection('dst', 'openGauss')]
    await mountPage()
    await goOnline()
    await choose('sync-source-connection', 'src')
    await choose('sync-target-connection', 'dst')
    await buttonOf('比对结构')!.trigger('click')
    await settle(30)
    await buttonOf('检查并确认')!.trigger('click')
    await settle(10)
    expect(text()).toContain('2 张表 · 2 项结构变更')
    await buttonOf('开始同步')!.trigger('click')
    await settle(40)
    expect(posted[1]).toMatchObject({ kind: 'apply_plan', tables: ['fresh', 'old'], structureColumns: { old: ['id'] } })
    expect(text()).toContain('同步完成')
    expect(text()).toContain('结果已记入同步记录')
    expect(text()).toContain('已核验')
    expect(buttonOf('导出回执')).toBeDefined()
    await buttonOf('新建同步')!.trigger('click')
    await settle(10)
    expect(text()).toContain('尚未打开版本包。')
  })

  it('lists the history newest first and opens a record', async () => {
    server()
    const record = (id: string, createdAt: string, status: SyncRecord['status']): SyncRecord => ({ id, label: '任务 ' + id, kind: 'data', source: 's', target: 't / app', createdAt, status, applied: 1, skipped: 0, rowsInserted: 0, rowsUpdated: 0, results: [{ table: 'orders', status: 'failed', message: '写入失败', inserts: 0, updates: 0, structure: false }] })
    workspaceStore.state.history = [record('old', '2026-01-01T00:00:00Z', 'success'), record('new', '2026-02-01T00:00:00Z', 'partial')]
    await mountPage()
    await buttonOf('同步记录')!.trigger('click')
    await settle()
    expect(text()).toMatch(/任务 new.*任务 old/)
    // The dot is a mark of its own beside the status, never the status's own element.
    const dotted = () =>
      wrapper!.findAll('[data-velk-graphic="issue-dot"]').map((dot) => [dot.text(), dot.element.parentElement!.textContent!.trim()])
    expect(dotted()).toEqual([['', '部分完成']])
    await wrapper!.findAll('button').filter((b) => b.text() === '查看结果')[1].trigger('click')
    await settle()
    expect(text()).toContain('同步完成')
    expect(text()).toContain('写入失败')
    expect(dotted()).toEqual([['', '失败']])
    expect(buttonOf('导出回执')).toBeDefined()
    await buttonOf('返回同步记录')!.trigger('click')
    await settle()
    expect(document.activeElement?.getAttribute('data-record')).toBe('old')
    await buttonOf('返回同步')!.trigger('click')
    await settle()
    expect(text()).toContain('尚未打开版本包。')
    workspaceStore.state.history = []
  })
})
