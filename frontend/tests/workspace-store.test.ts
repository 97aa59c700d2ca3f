import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Connection, DbDatabase, DbTable, RuleSet } from '@/api/records'
import { mergeCatalog } from '@/store/catalog-merge'
import { createWorkspaceStore } from '@/store/workspace'
import { fakeFetch, json, problem } from './support/fake-server'

afterEach(() => vi.unstubAllGlobals())

const column = (name: string) => ({ name, type: 'int', nullable: false })
const table = (name: string, extra: Partial<DbTable> = {}): DbTable => ({
  name,
  comment: '',
  kind: 'table',
  columns: [],
  indexes: [],
  rows: [],
  ...extra,
})
const connection = (id: string, name: string, databases: string[] = []): Connection => ({
  id,
  name,
  engine: 'openGauss',
  host: 'db',
  port: 5432,
  username: 'u',
  databases,
  version: '7.0.0 LTS',
  mode: 'B 模式',
})
const builtIn: RuleSet = {
  id: 'built-in-og-kb',
  name: '内置',
  sourceEngine: 'openGauss',
  targetEngine: 'KingbaseES',
  builtIn: true,
  sourceVersion: '',
  targetVersion: '',
  mode: '',
  mappings: [],
}
const workspace = (connections: Connection[], username = '') => ({
  connections,
  history: [],
  identity: { username, role: 'admin' },
  ruleSets: [builtIn],
})

describe('mergeCatalog', () => {
  const cached: DbDatabase[] = [
    {
      name: 'shop',
      schemas: [
        { name: 'public', tables: [table('orders', { comment: 'old', columns: [column('id')] }), table('items')] },
        { name: 'audit', tables: [table('log')] },
      ],
    },
  ]

  it('appends new databases and schemas and keeps what the answer does not name', () => {
    const merged = mergeCatalog(cached, [
      { name: 'shop', schemas: [{ name: 'sales', tables: [] }] },
      { name: 'crm', schemas: [] },
    ])
    expect(merged.map((d) => d.name)).toEqual(['shop', 'crm'])
    expect(merged[0]!.schemas!.map((s) => s.name)).toEqual(['public', 'audit', 'sales'])
    expect(merged[0]!.schemas![0]).toEqual(cached[0]!.schemas![0])
  })

  it('replaces a schema that lists tables, keeping tables already read with their columns', () => {
    const merged = mergeCatalog(cached, [
      {
        name: 'shop',
        schemas: [{ name: 'public', tables: [table('orders', { comment: 'new' }), table('items', { kind: 'view' }), table('extra')] }],
      },
    ])
    const tables = merged[0]!.schemas![0]!.tables!
    expect(tables.map((t) => [t.name, t.kind, t.comment])).toEqual([
      ['orders', 'table', 'new'],
      ['items', 'view', ''],
      ['extra', 'table', ''],
    ])
    expect(tables[0]!.columns).toEqual([column('id')])
  })

  it('leaves a loaded schema alone for an answer without tables, unless it was requested', () => {
    const answer = [{ name: 'shop', schemas: [{ name: 'audit', tables: [] }] }]
    expect(mergeCatalog(cached, answer)[0]!.schemas![1]!.tables).toHaveLength(1)
    expect(mergeCatalog(cached, answer, 'shop', 'audit')[0]!.schemas![1]!.tables).toEqual([])
    expect(mergeCatalog(cached, answer, 'other', 'audit')[0]!.schemas![1]!.tables).toHaveLength(1)
  })

  it('does not change the cached list it was given', () => {
    const before = JSON.stringify(cached)
    mergeCatalog(cached, [{ name: 'shop', schemas: [{ name: 'public', tables: [table('x')] }] }])
    expect(JSON.stringify(cached)).toBe(before)
  })
})

describe('loadWorkspace', () => {
  it('fills the store, ordering the connections by name', async () => {
    fakeFetch(() => json(200, workspace([connection('2', 'zeta'), connection('1', 'alpha')], 'vera')))
    const store = createWorkspaceStore()
    await store.loadWorkspace()
    expect(store.state.connections.map((c) => c.name)).toEqual(['alpha', 'zeta'])
    expect(store.ui).toMatchObject({ loaded: true, loading: false, loginRequired: false, backendError: '' })
    expect(store.ui.identity).toEqual({ username: 'vera', role: 'admin' })
    expect(store.state.ruleSets).toEqual([builtIn])
  })

  it.each([
    ['a 401 as a required login', problem(401, 'LOGIN_REQUIRED', '请先登录。'), true, ''],
    ['another answer as its message', problem(500, 'STORE_FAILED', '保存工作区失败。'), false, '保存工作区失败。'],
    ['a network failure as the fallback', 'network', false, '无法连接 Velk 服务。'],
  ])('turns %s', async (_, answer, loginRequired, backendError) => {
    fakeFetch(() => {
      if (answer === 'network') throw new TypeError('Failed to fetch')
      return answer as Response
    })
    const store = createWorkspaceStore()
    await store.loadWorkspace()
    expect(store.ui).toMatchObject({ loaded: false, loading: false, loginRequired, backendError })
  })

  it('reloads the page when another user signed in within the tab', async () => {
    let user = 'vera'
    fakeFetch(() => json(200, workspace([], user)))
    const reload = vi.fn()
    const store = createWorkspaceStore({ reload })
    await store.loadWorkspace()
    await store.loadWorkspace()
    expect(reload).not.toHaveBeenCalled()
    user = 'root'
    await store.loadWorkspace()
    expect(reload).toHaveBeenCalledTimes(1)
    expect(store.ui.identity!.username).toBe('vera')
  })

  it('keeps the answer of the newest load only', async () => {
    const answers: ((r: Response) => void)[] = []
    fakeFetch(() => new Promise<Response>((resolve) => answers.push(resolve)))
    const store = createWorkspaceStore()
    const first = store.loadWorkspace()
    const second = store.loadWorkspace()
    answers[1]!(json(200, workspace([connection('1', 'new')])))
    await second
    answers[0]!(json(200, workspace([connection('1', 'old')])))
    await first
    expect(store.state.connections.map((c) => c.name)).toEqual(['new'])
  })
})

describe('catalog cache', () => {
  async function loadedStore(answer: (path: string) => Response | Promise<Response> | undefined) {
    const { calls } = fakeFetch((call) =>
      call.path === '/workspace' ? json(200, workspace([connection('c1', 'one', ['shop', 'crm'])])) : answer(call.path),
    )
    const store = createWorkspaceStore()
    await store.loadWorkspace()
    return { store, calls }
  }

  it('gives database names before a catalog is cached, and nothing for an unknown connection', async () => {
    const { store } = await loadedStore(() => undefined)
    expect(store.catalog('c1')).toEqual([
      { name: 'shop', schemas: [] },
      { name: 'crm', schemas: [] },
    ])
    expect(store.catalog('nope')).toEqual([])
    expect(store.tables('c1', 'shop', 'public')).toEqual([])
  })

  it('shares one request per path and merges the answer', async () => {
    let answer!: (r: Response) => void
    const { store, calls } = await loadedStore(() => new Promise<Response>((resolve) => (answer = resolve)))
    const a = store.hydrateCatalog('c1', 'shop', 'public')
    const b = store.hydrateCatalog('c1', 'shop', 'public')
    await Promise.resolve()
    answer(json(200, [{ name: 'shop', schemas: [{ name: 'public', tables: [table('orders')] }] }]))
    await Promise.all([a, b])
    const catalogCalls = calls.filter((c) => c.path.includes('/catalog'))
    expect(catalogCalls.map((c) => c.path)).toEqual(['/connections/c1/catalog?database=shop&schema=public'])
    expect(store.tables('c1', 'shop', 'public').map((t) => t.name)).toEqual(['orders'])
    expect(store.catalog('c1').map((d) => d.name)).toEqual(['shop', 'crm'])
  })

  it('keeps the question mark for a whole catalog and does nothing for an unknown connection', async () => {
    const { store, calls } = await loadedStore(() => json(200, []))
    await store.hydrateCatalog('c1')
    await store.hydrateCatalog('nope')
    await store.hydrateCatalog('')
    expect(calls.filter((c) => c.path.includes('/catalog')).map((c) => c.path)).toEqual(['/connections/c1/catalog?'])
  })

  it('drops an answer for a connection saved again meanwhile, and reports it for a table', async () => {
    let answer!: (r: Response) => void
    const { store } = await loadedStore((path) => {
      if (path.startsWith('/connections') && path.includes('catalog')) return new Promise<Response>((r) => (answer = r))
      if (path.includes('/table?')) return new Promise<Response>((r) => (answer = r))
      return json(200, connection('c1', 'one', ['shop']))
    })
    const hydrate = store.hydrateCatalog('c1', 'shop')
    await Promise.resolve()
    await store.saveConnection(connection('c1', 'one', ['shop']), 'secret', 'shop')
    answer(json(200, [{ name: 'shop', schemas: [{ name: 'public', tables: [table('orders')] }] }]))
    await hydrate
    expect(store.state.catalogs.c1).toBeUndefined()

    const read = store.hydrateTable({ connectionId: 'c1', database: 'shop', schema: 'public' }, 'orders')
    await Promise.resolve()
    await store.saveConnection(connection('c1', 'one', ['shop']), '', 'shop')
    answer(json(200, table('orders')))
    await expect(read).rejects.toThrow('连接配置已更新，请重新读取。')
    await expect(store.hydrateTable({ connectionId: 'gone', database: '', schema: '' }, 'x')).rejects.toThrow(
      '连接已删除，请重新选择。',
    )
  })

  it('puts a table read whole in place of its cached entry', async () => {
    const { store, calls } = await loadedStore((path) =>
      path.includes('/catalog')
        ? json(200, [{ name: 'shop', schemas: [{ name: 'public', tables: [table('orders')] }] }])
        : json(200, table('orders', { columns: [column('id')] })),
    )
    await store.hydrateCatalog('c1', 'shop', 'public')
    const read = await store.hydrateTable({ connectionId: 'c1', database: 'shop', schema: 'public' }, 'orders')
    expect(read.columns).toEqual([column('id')])
    expect(store.tables('c1', 'shop', 'public')[0]!.columns).toEqual([column('id')])
    expect(calls.at(-1)!.path).toBe('/connections/c1/table?database=shop&schema=public&table=orders')
  })
})

describe('connection and rule changes', () => {
  it('replaces or appends a saved connection and drops its catalog; removes a deleted one', async () => {
    const { calls } = fakeFetch((call) => {
      if (call.path === '/workspace') return json(200, workspace([connection('b', 'b'), connection('a', 'a')]))
      if (call.method === 'POST') return json(200, (call.body as { connection: Connection }).connection)
      if (call.method === 'DELETE') return json(200, { deleted: true })
      return undefined
    })
    const store = createWorkspaceStore()
    await store.loadWorkspace()
    store.state.catalogs.a = [{ name: 'x', schemas: [] }]
    await store.saveConnection({ ...connection('a', 'zz') }, 'pw', 'x')
    await store.saveConnection(connection('c', 'c'), 'pw', '')
    expect(store.state.connections.map((c) => c.name)).toEqual(['zz', 'b', 'c'])
    expect(store.state.catalogs.a).toBeUndefined()
    expect(calls.find((c) => c.method === 'POST')!.body).toEqual({
      connection: connection('a', 'zz'),
      password: 'pw',
      database: 'x',
    })
    await store.removeConnection('b')
    expect(store.state.connections.map((c) => c.id)).toEqual(['a', 'c'])
    expect(calls.at(-1)).toMatchObject({ method: 'DELETE', path: '/connections/b' })
  })

  it('refuses a built-in set before any call, reloads on a stale set, and stores a copy on success', async () => {
    let stale = true
    const { calls } = fakeFetch((call) => {
      if (call.path === '/workspace') return json(200, workspace([]))
      if (call.path === '/rules' && stale) return problem(409, 'RULE_STALE', '规则集已更新或删除，请重新打开。')
      if (call.path === '/rules') return json(200, { saved: true })
      return undefined
    })
    const store = createWorkspaceStore()
    await store.loadWorkspace()
    await expect(store.saveRuleSet({ ...builtIn, builtIn: false })).rejects.toThrow('内置规则只读，请复制后编辑。')
    expect(calls).toHaveLength(1)

    const mine: RuleSet = { ...builtIn, id: 'mine', name: '我的', builtIn: false }
    await expect(store.saveRuleSet(mine, { ...mine, name: '旧' })).rejects.toMatchObject({ code: 'RULE_STALE' })
    expect(calls.map((c) => c.path)).toEqual(['/workspace', '/rules', '/workspace'])
    expect(calls[1]!.body).toEqual({ ...mine, previousRule: { ...mine, name: '旧' } })

    stale = false
    await store.saveRuleSet(mine)
    expect(calls.at(-1)!.body).toEqual(mine)
    mine.name = 'changed later'
    expect(store.state.ruleSets.map((r) => r.name)).toEqual(['内置', '我的'])
  })
})
