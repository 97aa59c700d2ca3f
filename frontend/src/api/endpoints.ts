// One function per route the shell and the store call, each resolving to the
// outcome as a value.
import { apiRequest, attempt, type ApiResult } from './client'
import type {
  Connection,
  ConnectionTestAnswer,
  DbDatabase,
  DbTable,
  RowsPage,
  RuleSet,
  Scope,
  SessionAnswer,
  Task,
  TaskList,
  UpdateStatus,
  WorkspaceView,
} from './records'

const segment = encodeURIComponent

/** The caller's workspace: connections, rule sets, history and identity. */
export function fetchWorkspace(): Promise<ApiResult<WorkspaceView>> {
  return attempt(apiRequest<WorkspaceView>('/workspace'))
}

/** Logs in with an account name (accounts mode) and a token. */
export function postSession(username: string, token: string): Promise<ApiResult<SessionAnswer>> {
  return attempt(apiRequest<SessionAnswer>('/session', { method: 'POST', body: { username, token } }))
}

/** Ends the session of this browser. */
export function deleteSession(): Promise<ApiResult<SessionAnswer>> {
  return attempt(apiRequest<SessionAnswer>('/session', { method: 'DELETE' }))
}

/** The update status, after a check of the release manifest. */
export function fetchUpdateCheck(): Promise<ApiResult<UpdateStatus>> {
  return attempt(apiRequest<UpdateStatus>('/updates?check=1'))
}

/** The catalog of a connection, narrowed by the query. */
export function fetchCatalog(connectionId: string, query: string): Promise<ApiResult<DbDatabase[]>> {
  return attempt(apiRequest<DbDatabase[]>(`/connections/${segment(connectionId)}/catalog?${query}`))
}

/** One table with its columns, indexes and foreign keys. */
export function fetchTable(scope: Scope, table: string): Promise<ApiResult<DbTable>> {
  const query = new URLSearchParams({ database: scope.database, schema: scope.schema, table })
  return attempt(apiRequest<DbTable>(`/connections/${segment(scope.connectionId)}/table?${query}`))
}

/** One page of a table's rows; `more` tells whether rows follow it. */
export function fetchTableRows(scope: Scope, table: string, limit: number, offset: number): Promise<ApiResult<RowsPage>> {
  const query = new URLSearchParams({
    database: scope.database,
    schema: scope.schema,
    table,
    limit: String(limit),
    offset: String(offset),
  })
  return attempt(apiRequest<RowsPage>(`/connections/${segment(scope.connectionId)}/table-rows?${query}`))
}

export function postConnection(connection: Connection, password: string, database: string): Promise<ApiResult<Connection>> {
  return attempt(apiRequest<Connection>('/connections', { method: 'POST', body: { connection, password, database } }))
}

export function deleteConnection(id: string): Promise<ApiResult<unknown>> {
  return attempt(apiRequest(`/connections/${segment(id)}`, { method: 'DELETE' }))
}

export function postRuleSet(ruleSet: RuleSet, previousRule: RuleSet | undefined): Promise<ApiResult<unknown>> {
  const body = previousRule === undefined ? { ...ruleSet } : { ...ruleSet, previousRule }
  return attempt(apiRequest('/rules', { method: 'POST', body }))
}

export function deleteRuleSet(id: string): Promise<ApiResult<unknown>> {
  return attempt(apiRequest(`/rules/${segment(id)}`, { method: 'DELETE' }))
}

/** Submits a task; the body carries the client's request identifier. */
export function postTask(body: object): Promise<ApiResult<Task>> {
  return attempt(apiRequest<Task>('/tasks', { method: 'POST', body }))
}

/** The whole task record, result included. */
export function fetchTask(id: string, signal?: AbortSignal): Promise<ApiResult<Task>> {
  return attempt(apiRequest<Task>(`/tasks/${segment(id)}`, { signal }))
}

/** Asks the server to stop the task after its current step. */
export function postTaskStop(id: string): Promise<ApiResult<unknown>> {
  return attempt(apiRequest(`/tasks/${segment(id)}/stop`, { method: 'POST' }))
}

/** Opens the connection once, without saving anything, and describes the server. */
export function postConnectionTest(connection: Connection, password: string, database: string): Promise<ApiResult<ConnectionTestAnswer>> {
  return attempt(apiRequest<ConnectionTestAnswer>('/connection-tests', { method: 'POST', body: { connection, password, database } }))
}

/** Stores a file on the server for a later task; answered with its upload id. */
export function postUpload(file: Blob, name: string): Promise<ApiResult<{ uploadId: string }>> {
  return attempt(apiRequest<{ uploadId: string }>(`/uploads?name=${segment(name)}`, { method: 'POST', body: file }))
}

/** The caller's tasks. */
export function fetchTasks(): Promise<ApiResult<TaskList>> {
  return attempt(apiRequest<TaskList>('/tasks'))
}
