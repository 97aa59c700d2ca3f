import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { NCheckbox, NSelect } from 'naive-ui'
import type { Connection, PlanTable, SyncRecord, Task, TaskKind, TaskStatus } from '@/api/records'
import SyncPage from '@/pages/sync/index.vue'
import { workspaceStore } from '@/store/workspace'
import { pollIntervalMs } from '@/tasks/task-client'
import { fakeFetch, json, settle, type Call } from '../support/fake-server'

// The run half of the sync page against a fake server: a data run that is
// stopped, the comparison of what remains, an uncertain write and its
// verification, the follow-up of an earlier run and the preserved-field toggle.

const connection = (id: string): Connection => ({
  id,
  name: id,
  engine: 'openGauss',
  host: 'h-' + id,
  port: 5432,
  username: 'u',
  databases: ['app'],
  version: '',
  mode: '',
})
const dbTable = (name: string) => ({ name, comment: '', kind: 'table' as const, columns: [], indexes: [], rows: null })
const catalog = [{ name: 'app', schemas: [{ name: 'public', tables: ['a', 'b', 'c'].map(dbTable) }] }]

function planTable(name: string, extra: Partial<PlanTable> = {}): PlanTable {
  const base = dbTable(name)
  return {
    name,
    source: { ...base, includeStructure: false, includeData: true, rowCount: 2 },
    target: { ...base },
    desired: { ...base },
    structure: [],
    data: [{ key: '1', status: 'insert', after: { id: 1 } }],
    structureIssues: [],
    dataIssues: [],
    requiredStructure: false,
    dataSql: [`INSERT INTO ${name} VALUES (1);`],
    writeMode: 'insert',
    ...extra,
  }
}

const task = (id: string, kind: TaskKind, status: TaskStatus, extra: Partial<Task> = {}): Task => ({
  id,
  kind,
  status,
  phase: '',
  completed: 0,
  total: 0,
  createdAt: '',
  updatedAt: '',
  version: 1,
  ...extra,
})

const record = (extra: Partial<SyncRecord>): SyncRecord => ({
  id: 'run1',
  label: '订单',
  kind: 'data',
  source: 's',
  target: 'dst / app.public',
  createdAt: '2026-01-01T00:00:00Z',
  status: 'success',
  applied: 0,
  skipped: 0,
  rowsInserted: 0,
  rowsUpdated: 0,
  results: [],
  ...extra,
})

type Handler = (call: Call) => Response | undefined
let posted: { kind: string; [key: string]: unknown }[] = []
let wrapper: VueWrapper | undefined

function server(handler: Handler, tasks: Task[] = []) {
  posted = []
  return fakeFetch((call) => {
    if (call.path === '/tasks' && call.method === 'POST') posted.push(call.body as { kind: string })
    const answer = handler(call)
    if (answer) return answer
    if (call.path === '/tasks') return json(200, { tasks, eventId: 0 })
    if (/^\/connections\/\w+\/catalog/.test(call.path)) return json(200, catalog)
    if (call.path === '/workspace') return json(200, { connections: workspaceStore.state.connections, history: [], identity: workspaceStore.ui.identity, ruleSets: [] })
    return undefined
  })
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
  workspaceStore.state.connections = [connection('src'), connection('dst'), connection('alt')]
  workspaceStore.state.catalogs = {}
  workspaceStore.state.ruleSets = []
  workspaceStore.state.history = []
  workspaceStore.ui.identity = { username: 'me', role: 'admin' }
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

const text = () => wrapper!.text()
const buttonOf = (label: string) => wrapper!.findAll('button').find((b) => b.text().trim() === label)
const click = async (label: string, rounds = 30) => {
  const button = buttonOf(label)
  if (!button) throw new Error('no button ' + label)
  await button.trigger('click')
  await settle(rounds)
}
const box = (label: string) => wrapper!.findAllComponents(NCheckbox).find((c) => c.attributes('aria-label') === label)
const check = async (label: string) => {
  const found = box(label)
  if (!found) throw new Error('no check box ' + label)
  ;(found.props('onUpdateChecked') as (on: boolean) => void)(true)
  await settle(10)
}

async function choose(id: string, value: string) {
  const found = wrapper!.findAllComponents(NSelect).find((s) => (s.props('inputProps') as { id?: string } | undefined)?.id === id)
  found!.vm.$emit('update:value', value)
  await settle(20)
}

/** Mounts the page and goes through the set-up and the table choice of a data sync. */
async function comparedData(tables: string[]) {
  wrapper = mount(SyncPage, { attachTo: document.body })
  await settle(10)
  await click('数据同步', 10)
  await click('在线连接', 10)
  await choose('sync-source-connection', 'src')
  await choose('sync-target-connection', 'dst')
  await click('选择比对表', 10)
  for (const name of tables) await check(`选择 ${name}`)
  await click('比对所选')
}

describe('SyncPage run', () => {
  it('runs the chosen tables with live progress, stops, and compares what remains', async () => {
    let state = task('run1', 'apply_plan', 'running', { phase: '正在应用', current: 'a', total: 3, version: 2 })
    const plan = { planId: 'p'.repeat(32), snapshot: { id: 's', name: 'x', engine: 'openGauss', connectionName: 'src', database: 'app', schema: 'public', createdAt: '', tables: [] }, tables: ['a', 'b', 'c'].map((name) => planTable(name)) }
    server((call) => {
      if (call.path === '/tasks' && call.method === 'POST') {
        const body = call.body as { kind: string }
        if (body.kind === 'compare_data') return json(200, task('cmp', 'compare_data', 'succeeded', { result: plan }))
        return json(200, task('run1', 'apply_plan', 'queued'))
      }
      if (call.path === '/tasks/run1/stop') {
        state = { ...state, status: 'stop_requested', version: 3 }
        return json(200, state)
      }
      if (call.path === '/tasks/run1') return json(200, state)
      return undefined
    })
    await comparedData(['a', 'b', 'c'])
    expect(posted[0]).toMatchObject({ kind: 'compare_data', tables: ['a', 'b', 'c'] })
    expect(posted[0]).not.toHaveProperty('preserveLocalFields')
    expect(text()).toContain('核对数据差异')
    // The list is virtual: the head's check box selects the visible tables.
    await check('选择可见数据变更')
    await click('检查并确认', 10)
    // The step bar goes back, and only back.
    const stepButton = (name: string) => wrapper!.find(`[data-step="${name}"]`)
    expect(stepButton('result').attributes('disabled')).toBeDefined()
    await stepButton('difference').trigger('click')
    await settle(10)
    expect(text()).toContain('已比对 3 张表')
    expect(stepButton('confirm').attributes('disabled')).toBeDefined()
    await click('检查并确认', 10)
    await click('开始同步')

    expect(posted[1]).toMatchObject({ kind: 'apply_plan', tables: ['a', 'b', 'c'] })
    expect(text()).toContain('同步进行中')
    expect(text()).toContain('数据同步 · dst / app.public')
    expect(text()).toContain('正在应用 · a')
    expect(text()).toContain('已核验 0 / 3 张表')
    expect(wrapper!.find('[aria-current="step"]').text()).toContain('执行与结果')
    expect(buttonOf('同步记录')!.attributes('disabled')).toBeDefined()

    await click('停止后续任务')
    expect(buttonOf('正在停止')!.attributes('disabled')).toBeDefined()
    expect(text()).toContain('当前表处理完毕后停止后续任务。')

    state = task('run1', 'apply_plan', 'cancelled', {
      version: 4,
      completed: 1,
      result: record({
        status: 'cancelled',
        applied: 1,
        skipped: 2,
        rowsInserted: 1,
        results: [
          { table: 'a', writeMode: 'insert', status: 'applied', message: '', inserts: 1, updates: 0, structure: false },
          { table: 'b', writeMode: 'insert', status: 'skipped', message: '已按请求停止', inserts: 0, updates: 0, structure: false },
          { table: 'c', writeMode: 'insert', status: 'skipped', message: '已按请求停止', inserts: 0, updates: 0, structure: false },
        ],
      }),
    })
    vi.advanceTimersByTime(pollIntervalMs)
    await settle(40)
    expect(text()).toContain('已取消')
    expect(text()).toContain('已跳过')
    expect(text()).toContain('1 已核验表')
    expect(text()).toContain('写入方式')
    expect(text()).toContain('结果已记入同步记录')
    expect(buttonOf('导出回执')).toBeDefined()
    expect(stepButton('difference').attributes('disabled')).toBeDefined()

    await click('重新比对剩余项')
    expect(posted[2]).toMatchObject({ kind: 'compare_data', tables: ['b', 'c'] })
    expect(text()).toContain('核对数据差异')
  })

  it('offers the verification of an uncertain write and shows its record', async () => {
    const plan = { planId: 'p'.repeat(32), snapshot: { id: 's', name: 'x', engine: 'openGauss', connectionName: 'src', database: 'app', schema: 'public', createdAt: '', tables: [] }, tables: [planTable('a')] }
    const verified = record({ applied: 1, rowsInserted: 1, actor: 'me', verifiedBy: 'li', results: [{ table: 'a', writeMode: 'insert', status: 'applied', message: '', inserts: 1, updates: 0, structure: false }] })
    server((call) => {
      if (call.path !== '/tasks' || call.method !== 'POST') return undefined
      const body = call.body as { kind: string }
      if (body.kind === 'compare_data') return json(200, task('cmp', 'compare_data', 'succeeded', { result: plan }))
      if (body.kind === 'apply_plan') return json(200, task('run1', 'apply_plan', 'verification_required', { message: '写入结果未知' }))
      return json(200, task('ver', 'verify_plan', 'succeeded', { result: verified }))
    })
    await comparedData(['a'])
    await check('选择可见数据变更')
    await click('检查并确认', 10)
    await click('开始同步')
    expect(text()).toContain('写入状态待核验。请读回目标数据库后再继续。')
    expect(buttonOf('重新比对剩余项')).toBeUndefined()
    await click('核验目标')
    expect(posted.at(-1)).toMatchObject({ kind: 'verify_plan', originalTaskId: 'run1' })
    expect(text()).toContain('同步完成')
    expect(text()).toContain('执行人 me · 核验人 li')
    expect(buttonOf('核验目标')).toBeUndefined()
    // The only table was inserted in full: nothing remains, and an empty list would mean every table.
    expect(buttonOf('重新比对剩余项')!.attributes('disabled')).toBeDefined()
  })

  it('follows a run that was started earlier', async () => {
    const running = task('old', 'apply_plan', 'running', { phase: '正在应用', current: 'b', version: 2 })
    let state: Task = running
    server((call) => (call.path === '/tasks/old' ? json(200, state) : undefined), [running, task('x', 'compare_data', 'running')])
    wrapper = mount(SyncPage, { attachTo: document.body })
    await settle(20)
    expect(wrapper.findAll('button').filter((b) => b.text() === '查看运行中的同步')).toHaveLength(1)
    await click('查看运行中的同步')
    expect(text()).toContain('同步进行中')
    expect(text()).toContain('正在应用 · b')
    state = task('old', 'apply_plan', 'succeeded', { version: 3, result: record({ applied: 1, rowsUpdated: 2, results: [{ table: 'b', writeMode: 'upsert', status: 'applied', message: '', inserts: 0, updates: 2, structure: false }] }) })
    vi.advanceTimersByTime(pollIntervalMs)
    await settle(40)
    expect(text()).toContain('同步完成')
    expect(text()).toContain('2 更新行')
    // Nothing was compared on this page: no comparison of what remains.
    expect(buttonOf('重新比对剩余项')).toBeUndefined()
  })

  it('compares again keeping the target-local fields of a table, and refuses an answer that does not', async () => {
    const keepable = planTable('a', { writeMode: 'upsert', preservableFields: ['note'], data: [{ key: '1', status: 'update', before: { id: 1 }, after: { id: 1 } }] })
    const kept = { ...keepable, preservedFields: ['note'], unmatchedSourceRows: 2 }
    let answer: PlanTable = kept
    const snapshot = { id: 's', name: 'x', engine: 'openGauss', connectionName: 'src', database: 'app', schema: 'public', createdAt: '', tables: [] }
    server((call) => {
      if (call.path !== '/tasks' || call.method !== 'POST') return undefined
      const body = call.body as { preserveLocalFields?: unknown }
      const table = body.preserveLocalFields ? answer : keepable
      return json(200, task('cmp', 'compare_data', 'succeeded', { result: { planId: 'p'.repeat(32), snapshot, tables: [table] } }))
    })
    await comparedData(['a'])
    expect(text()).toContain('保留目标本地字段')
    expect(text()).toContain('保留目标字段值：note')
    expect(text()).toContain('按主键匹配，更新已有记录的其他可写字段。跳过未匹配的来源记录。')
    await check('选择可见数据变更')
    await click('保留这些字段，重新比对')
    expect(posted.at(-1)).toMatchObject({ kind: 'compare_data', tables: ['a'], preserveLocalFields: { a: true } })
    expect(text()).toContain('仅更新已有记录')
    expect(text()).toContain('跳过 2 条未匹配的来源记录。')
    expect(text()).toContain('已选 0 张表')
    expect(document.activeElement?.id).toBe('diff-preserve')

    // Back in the table choice, another mode takes the table out of the preserved set.
    await click('返回比对表', 10)
    expect(text()).toContain('本次仅更新已有记录')
    const mode = wrapper!.findAllComponents(NSelect).find((found) => found.find('[role="combobox"]').attributes('aria-label') === 'a 写入方式')!
    mode.vm.$emit('update:value', 'insert')
    await settle(10)
    expect(text()).not.toContain('本次仅更新已有记录')
    mode.vm.$emit('update:value', 'upsert')
    await settle(10)
    await click('比对所选')
    expect(posted.at(-1)).not.toHaveProperty('preserveLocalFields')
    expect(text()).toContain('保留这些字段，重新比对')
    await click('保留这些字段，重新比对')
    expect(text()).toContain('仅更新已有记录')

    await click('恢复原写入方式')
    expect(posted.at(-1)).not.toHaveProperty('preserveLocalFields')
    expect(text()).toContain('保留这些字段，重新比对')

    answer = { ...keepable, data: [{ key: '2', status: 'insert', after: { id: 2 } }] }
    await click('保留这些字段，重新比对')
    expect(text()).toContain('a 的比对结果未确认仅更新已有记录，请重新比对。')
    expect(text()).toContain('保留这些字段，重新比对')
  })

  it('starts the table choice afresh after going back to the set-up', async () => {
    const snapshot = { id: 's', name: 'x', engine: 'openGauss', connectionName: 'src', database: 'app', schema: 'public', createdAt: '', tables: [] }
    server((call) =>
      call.path === '/tasks' && call.method === 'POST'
        ? json(200, task('cmp', 'compare_data', 'succeeded', { result: { planId: 'p'.repeat(32), snapshot, tables: ['a', 'b'].map((name) => planTable(name)) } }))
        : undefined,
    )
    await comparedData(['a', 'b'])
    for (const back of [
      async () => {
        await click('返回比对表', 10)
        await click('返回选择', 10)
      },
      async () => {
        await check('选择可见数据变更')
        await click('检查并确认', 10)
        await click('开始同步')
        await click('新建同步', 10)
        await click('数据同步', 10)
        await click('在线连接', 10)
      },
    ]) {
      await back()
      await choose('sync-source-connection', 'alt')
      await choose('sync-target-connection', 'dst')
      await click('选择比对表', 10)
      expect(text()).toContain('已选 0 张表用于比对')
      expect(wrapper!.findAllComponents(NCheckbox).filter((found) => found.props('checked'))).toHaveLength(0)
      expect(buttonOf('比对所选')!.attributes('disabled')).toBeDefined()
      await check('选择 c')
      await click('比对所选')
      expect(posted.at(-1)).toMatchObject({ kind: 'compare_data', tables: ['c'] })
    }
  })

  it('starts the preview over with each new result and explains a blocked table by its issue alone', async () => {
    const keepable = planTable('a', { writeMode: 'upsert', preservableFields: ['note'], data: [{ key: '1', status: 'update', before: { id: 1 }, after: { id: 1 } }] })
    const blocked = planTable('b', { data: [], dataSql: [], dataIssues: ['目标表缺少主键'] })
    const still = planTable('c', { data: [] })
    let tables = [keepable, blocked, still]
    const snapshot = { id: 's', name: 'x', engine: 'openGauss', connectionName: 'src', database: 'app', schema: 'public', createdAt: '', tables: [] }
    server((call) =>
      call.path === '/tasks' && call.method === 'POST'
        ? json(200, task('cmp', 'compare_data', 'succeeded', { result: { planId: 'p'.repeat(32), snapshot, tables } }))
        : undefined,
    )
    const tab = (label: string) => wrapper!.findAll('[role="tab"]').find((found) => found.text() === label)!
    const search = () => wrapper!.find('input[aria-label="搜索表名或注释"]').element as HTMLInputElement
    const focusedName = () => wrapper!.find('.diff__focused').text()
    await comparedData(['a', 'b', 'c'])
    expect(focusedName()).toBe('a')
    await tab('SQL 预览').trigger('click')
    await wrapper!.find('input[aria-label="搜索表名或注释"]').setValue('a')
    await settle(5)
    // The preserved comparison of this table gives a new result: the preview starts over on it.
    tables = [{ ...keepable, preservedFields: ['note'] }, blocked, still]
    await click('保留这些字段，重新比对')
    expect(search().value).toBe('')
    expect(tab('数据差异').attributes('aria-selected')).toBe('true')
    expect(focusedName()).toBe('a')
    // A result without the toggled table focuses the first writable one, else the first with issues.
    tables = [blocked, still]
    await click('恢复原写入方式')
    expect(focusedName()).toBe('b')
    expect(text()).toContain('目标表缺少主键')
    expect(text()).not.toContain('没有可显示的行差异。')
    expect(wrapper!.find('[aria-label="数据差异"]').exists()).toBe(false)
  })
})
