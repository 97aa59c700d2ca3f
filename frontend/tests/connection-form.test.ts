import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Connection } from '@/api/records'
import { blankConnection, createConnectionForm } from '@/shell/connection-form'
import { createWorkspaceStore } from '@/store/workspace'
import { fakeFetch, json, problem, type Call } from './support/fake-server'

afterEach(() => vi.unstubAllGlobals())

const saved = (extra: Partial<Connection> = {}): Connection => ({
  id: 'c1',
  name: 'orders',
  engine: 'openGauss',
  host: 'db1',
  port: 5432,
  username: 'app',
  databases: ['shop', 'audit'],
  defaultDatabase: 'shop',
  version: '7.0.0 LTS',
  mode: 'B 模式',
  ...extra,
})

/** A store with the given connections, and a server that answers tests and saves. */
function setUp(connections: Connection[] = [], answer?: (call: Call) => Response | undefined) {
  const server = fakeFetch((call) => {
    const own = answer?.(call)
    if (own) return own
    if (call.method === 'POST' && call.path === '/connections') {
      const body = call.body as { connection: Connection; database: string }
      return json(200, { ...body.connection, defaultDatabase: body.database })
    }
    if (call.method === 'POST' && call.path === '/connection-tests') {
      return json(200, { database: 'shop', databases: ['shop', '', 'sales'], mode: 'A', schema: 'public', version: '6.0' })
    }
    return undefined
  })
  const store = createWorkspaceStore({ reload: () => {} })
  store.state.connections = connections
  return { server, store, form: createConnectionForm(store) }
}

const body = (call: Call | undefined) => call?.body as { connection: Connection; password: string; database: string }

describe('connection form', () => {
  it('starts blank as a KingbaseES connection', () => {
    const { form } = setUp()
    form.load(blankConnection())
    expect(form.fields).toMatchObject({ id: '', engine: 'KingbaseES', port: '54321', version: 'V008R030C011', mode: 'MySQL 语义' })
    expect(form.stringValue.value).toBe("host='' port=54321 user='' dbname=''")
    expect(form.unsaved.value).toBe(false)
  })

  it.each([
    ['OceanBase', '2881', 'openGauss', '5432'],
    ['OceanBase', '3000', 'openGauss', '3000'],
    ['KingbaseES', '54321', 'OceanBase', '2881'],
  ] as const)('switching from %s with port %s to %s sets port %s', (from, port, to, expected) => {
    const { form } = setUp()
    form.load({ ...blankConnection(), engine: from, ...{ mode: 'x' } })
    form.setField('port', port)
    form.setDatabase('db')
    form.changeEngine(to)
    expect(form.fields.port).toBe(expected)
    expect(form.initialDatabase.value).toBe('')
    expect(form.fields.mode).not.toBe('x')
  })

  it('checks the target before a call, each error on its field', async () => {
    const { form, server } = setUp()
    form.load(blankConnection())
    form.setField('port', '70000')
    expect(await form.test()).toEqual({ field: 'host' })
    expect({ ...form.errors }).toEqual({ host: '请输入主机地址', port: '请输入 1–65535 的端口', username: '请输入用户名' })
    form.setField('port', '1')
    expect(form.errors.port).toBeUndefined()
    expect(server.calls).toEqual([])
  })

  it('shows the first target error of a custom string on the string and opens the panel', async () => {
    const { form, server } = setUp()
    form.load(blankConnection())
    form.setCustom('port=5 dbname=x')
    expect(await form.save()).toEqual({ field: 'connectionString' })
    expect(form.errors.connectionString).toBe('请输入主机地址。')
    form.setCustom('host=h dbname=x')
    expect(await form.save()).toEqual({ field: 'connectionString' })
    expect(form.errors.connectionString).toBe('请输入用户名')
    expect(form.panelOpen.value).toBe(true)
    expect(server.calls).toEqual([])
  })

  it('tests with the sanitized string and its password, then shows what the server answered', async () => {
    const { form, server } = setUp([saved()])
    form.load(saved())
    form.setCustom("host=db1 port=5433 user=app dbname=shop password='s e'")
    expect(form.knownDatabases.value).toEqual([])
    expect(await form.test()).toBeUndefined()
    const sent = body(server.calls[0])
    expect(sent.password).toBe('s e')
    expect(sent.database).toBe('shop')
    expect(sent.connection).toMatchObject({ id: 'c1', host: 'db1', port: 5433, connectionString: 'host=db1 port=5433 user=app dbname=shop' })
    expect(form.password.value).toBe('s e')
    expect(form.result.value).toEqual({ success: true, message: '连接成功 · 6.0 · A', target: 'db1:5433 / shop' })
    expect(form.fields.version).toBe('6.0')
    expect(form.fields.mode).toBe('B 模式')
    expect(form.databaseChoices.value).toEqual(['shop', 'sales'])
    // A changed field clears the result; a changed endpoint forgets the discovered databases.
    form.resetString()
    expect(form.result.value).toBeNull()
    expect(form.fields.port).toBe('5433')
    form.setField('host', 'db2')
    expect(form.discovered.value).toEqual([])
  })

  it('words a failed test with the server message and the target', async () => {
    const { form } = setUp([], (call) =>
      call.path === '/connection-tests' ? problem(502, 'DB_AUTH_FAILED', '数据库登录失败。请核对用户名和密码后重试。') : undefined,
    )
    form.load(saved({ host: '::1', defaultDatabase: '' }))
    await form.test()
    expect(form.result.value).toEqual({
      success: false,
      message: '数据库登录失败。请核对用户名和密码后重试。',
      target: '[::1]:5432 / 未指定初始数据库',
    })
  })

  it('names a new connection after its target and keeps every known database', async () => {
    const { form, server, store } = setUp()
    form.load(blankConnection())
    form.changeEngine('openGauss')
    form.setField('host', 'h')
    form.setField('username', 'u')
    form.setDatabase('db')
    await form.test()
    const outcome = await form.save()
    expect(outcome).toMatchObject({ saved: { name: 'openGauss · db @ h:5432' } })
    const sent = body(server.calls[1])
    expect(sent.connection.id).toMatch(/^connection-/)
    expect(sent.connection.databases).toEqual(['db', 'shop', 'sales'])
    expect(sent.connection.defaultDatabase).toBe('db')
    expect('connectionString' in sent.connection).toBe(false)
    expect(store.state.connections).toHaveLength(1)
    expect(form.base.value.id).toBe(sent.connection.id)
    expect(form.unsaved.value).toBe(false)
  })

  it('copies a saved connection as an unsaved one', () => {
    const { form } = setUp([saved()])
    form.load(saved({ connectionString: 'host=db1 port=5432 user=app dbname=shop sslmode=require' }))
    expect(form.unsaved.value).toBe(false)
    form.copyConnection()
    expect(form.fields.id).toBe('')
    expect(form.fields.name).toBe('orders 副本')
    expect(form.custom.value).toBe('host=db1 port=5432 user=app dbname=shop sslmode=require')
    expect(form.unsaved.value).toBe(true)
  })

  it('counts a typed password as unsaved', () => {
    const { form } = setUp()
    form.load(saved())
    form.password.value = 'x'
    expect(form.unsaved.value).toBe(true)
  })

  it('saves the stored record unchanged in the password prompt', async () => {
    const record = saved({ connectionString: 'host=db1 port=5432 user=app dbname=shop sslmode=require' })
    const { form, server, store } = setUp([record])
    form.load(record)
    form.password.value = 'pw'
    const before = store.state.connections[0]
    expect(await form.savePassword()).toMatchObject({ saved: { id: 'c1' } })
    expect(body(server.calls[0])).toEqual({ connection: record, password: 'pw', database: 'shop' })
    // The page that asked watches for a new record of the same id.
    expect(store.state.connections[0]).not.toBe(before)
  })

  it('copies the sanitized string, or says why it cannot', async () => {
    const { form } = setUp()
    form.load(saved())
    form.setCustom('jdbc:postgresql://app:x@db1/shop?password=y&ssl=true')
    const written: string[] = []
    expect(await form.copyString(async (text) => void written.push(text))).toBeUndefined()
    expect(written).toEqual(['jdbc:postgresql://app@db1/shop?ssl=true'])
    expect(form.password.value).toBe('y')
    expect(form.copyFeedback.value).toBe('已复制连接字符串')
    await form.copyString(() => Promise.reject(new Error('denied')))
    expect(form.copyFeedback.value).toBe('无法访问剪贴板，可选中字符串手动复制。')
    form.setCustom('kingbase://db1')
    expect(await form.copyString(async () => {})).toEqual({ field: 'connectionString' })
    expect(form.errors.connectionString).toBe('连接串协议与当前选择的数据库不匹配。')
  })

  it('reports a refused save and delete with the server text or the fallback', async () => {
    const { form } = setUp([saved()], (call) =>
      call.method === 'DELETE' ? json(500, {}) : call.path === '/connections' ? problem(400, 'INVALID_DSN', '连接字符串含有无效或不安全的参数。') : undefined,
    )
    form.load(saved())
    expect(await form.save()).toEqual({ error: '连接字符串含有无效或不安全的参数。' })
    expect(await form.remove()).toBe('服务请求失败（500）')
    expect(form.base.value.id).toBe('c1')
  })
})
