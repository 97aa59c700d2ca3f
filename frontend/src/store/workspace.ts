import { reactive, toRaw } from 'vue'
import { ClientError, isApiError } from '@/api/client'
import * as api from '@/api/endpoints'
import type { Connection, DbDatabase, DbTable, Identity, RuleSet, Scope, SyncRecord } from '@/api/records'
import type { Page } from '@/shell/routes'
import { deepCopy } from '@/lib/values'
import { catalogFromNames, mergeCatalog } from './catalog-merge'

export type ConnectionIntent = 'create' | 'edit' | 'password'

export interface WorkspaceState {
  connections: Connection[]
  catalogs: Record<string, DbDatabase[]>
  ruleSets: RuleSet[]
  history: SyncRecord[]
}

export interface WorkspaceUi {
  page: Page
  connectionOpen: boolean
  connectionIntent: ConnectionIntent
  editingConnectionId: string
  loading: boolean
  loaded: boolean
  loginRequired: boolean
  identity?: Identity
  backendError: string
}

export interface StoreOptions {
  /** Reloads the page; the store calls it when the signed-in user changed. */
  reload?: () => void
}

const byName = (a: Connection, b: Connection) => a.name.localeCompare(b.name)

export function createWorkspaceStore(options: StoreOptions = {}) {
  const reload = options.reload ?? (() => window.location.reload())

  const state = reactive<WorkspaceState>({ connections: [], catalogs: {}, ruleSets: [], history: [] })
  const ui = reactive<WorkspaceUi>({
    page: 'sync',
    connectionOpen: false,
    connectionIntent: 'create',
    editingConnectionId: '',
    loading: true,
    loaded: false,
    loginRequired: false,
    identity: undefined,
    backendError: '',
  })

  let loadCounter = 0
  const catalogRequests = new Map<string, { record: Connection; done: Promise<void> }>()

  function connectionRecord(id: string): Connection | undefined {
    const found = state.connections.find((entry) => entry.id === id)
    return found ? toRaw(found) : undefined
  }

  /** Loads the workspace; never throws. A later load supersedes an earlier one. */
  async function loadWorkspace(): Promise<void> {
    const mine = ++loadCounter
    ui.loading = true
    const outcome = await api.fetchWorkspace()
    if (mine !== loadCounter) return
    if (outcome.ok) {
      const view = outcome.value
      if (ui.identity && ui.identity.username !== view.identity?.username) {
        // Another user signed in within this tab: start over with nothing of the last one's.
        reload()
        return
      }
      ui.identity = view.identity
      state.connections = [...(view.connections ?? [])].sort(byName)
      state.history = view.history ?? []
      state.ruleSets = view.ruleSets ?? []
      ui.loginRequired = false
      ui.loaded = true
      ui.backendError = ''
    } else if (isApiError(outcome.error) && outcome.error.status === 401) {
      ui.loginRequired = true
      ui.backendError = ''
    } else {
      ui.loginRequired = false
      const error = outcome.error
      ui.backendError = isApiError(error) && error.message !== '' ? error.message : '无法连接 Velk 服务。'
    }
    ui.loading = false
  }

  function catalog(connectionId: string): DbDatabase[] {
    return state.catalogs[connectionId] ?? catalogFromNames(state.connections.find((c) => c.id === connectionId))
  }

  function tables(connectionId: string, database: string, schema: string): DbTable[] {
    const entry = state.catalogs[connectionId]?.find((d) => d.name === database)
    return entry?.schemas?.find((s) => s.name === schema)?.tables ?? []
  }

  async function hydrateCatalog(connectionId: string, database?: string, schema?: string): Promise<void> {
    if (!connectionId) return
    const record = connectionRecord(connectionId)
    if (!record) return
    const query = new URLSearchParams()
    if (database !== undefined) query.set('database', database)
    if (schema !== undefined) query.set('schema', schema)
    const key = `${connectionId}/catalog?${query}`
    const running = catalogRequests.get(key)
    if (running && running.record === record) return running.done

    const entry = { record, done: Promise.resolve() }
    entry.done = (async () => {
      try {
        const outcome = await api.fetchCatalog(connectionId, query.toString())
        if (!outcome.ok) throw outcome.error
        // Deleted or saved again meanwhile: the answer belongs to a connection that is gone.
        if (connectionRecord(connectionId) !== record) return
        state.catalogs[connectionId] = mergeCatalog(catalog(connectionId), outcome.value, database, schema)
      } finally {
        if (catalogRequests.get(key) === entry) catalogRequests.delete(key)
      }
    })()
    catalogRequests.set(key, entry)
    return entry.done
  }

  async function hydrateTable(scope: Scope, tableName: string): Promise<DbTable> {
    const record = connectionRecord(scope.connectionId)
    if (!record) throw new ClientError('连接已删除，请重新选择。')
    const outcome = await api.fetchTable(scope, tableName)
    if (!outcome.ok) throw outcome.error
    if (connectionRecord(scope.connectionId) !== record) throw new ClientError('连接配置已更新，请重新读取。')
    const table = outcome.value
    const cached = state.catalogs[scope.connectionId]
      ?.find((d) => d.name === scope.database)
      ?.schemas?.find((s) => s.name === scope.schema)
    const index = cached?.tables?.findIndex((t) => t.name === table.name) ?? -1
    if (cached?.tables && index >= 0) cached.tables[index] = table
    return table
  }

  function openConnectionDialog(connectionId?: string, intent?: ConnectionIntent): void {
    ui.editingConnectionId = connectionId ?? ''
    ui.connectionIntent = connectionId ? (intent ?? 'edit') : 'create'
    ui.connectionOpen = true
  }

  async function saveConnection(connection: Connection, password: string, database: string): Promise<Connection> {
    const outcome = await api.postConnection(connection, password, database)
    if (!outcome.ok) throw outcome.error
    const saved = outcome.value
    const index = state.connections.findIndex((c) => c.id === saved.id)
    if (index >= 0) state.connections[index] = saved
    else state.connections.push(saved)
    delete state.catalogs[saved.id]
    return saved
  }

  async function removeConnection(id: string): Promise<void> {
    const outcome = await api.deleteConnection(id)
    if (!outcome.ok) throw outcome.error
    state.connections = state.connections.filter((c) => c.id !== id)
    delete state.catalogs[id]
  }

  function isBuiltInId(id: string): boolean {
    return state.ruleSets.some((set) => set.builtIn && set.id === id)
  }

  async function saveRuleSet(ruleSet: RuleSet, previousRule?: RuleSet): Promise<void> {
    if (isBuiltInId(ruleSet.id)) throw new ClientError('内置规则只读，请复制后编辑。')
    const outcome = await api.postRuleSet(ruleSet, previousRule)
    if (!outcome.ok) {
      if (isApiError(outcome.error) && outcome.error.code === 'RULE_STALE') await loadWorkspace()
      throw outcome.error
    }
    const copy = deepCopy(ruleSet)
    const index = state.ruleSets.findIndex((set) => set.id === copy.id)
    if (index >= 0) state.ruleSets[index] = copy
    else state.ruleSets.push(copy)
  }

  async function removeRuleSet(id: string): Promise<void> {
    const outcome = await api.deleteRuleSet(id)
    if (!outcome.ok) throw outcome.error
    state.ruleSets = state.ruleSets.filter((set) => set.builtIn || set.id !== id)
  }

  return {
    state,
    ui,
    loadWorkspace,
    catalog,
    tables,
    hydrateCatalog,
    hydrateTable,
    openConnectionDialog,
    saveConnection,
    removeConnection,
    saveRuleSet,
    removeRuleSet,
  }
}

export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>

/** The one store of this page load, shared by the frame and all pages. */
export const workspaceStore: WorkspaceStore = createWorkspaceStore()
