// One function per route the client calls, each resolving to the outcome as a
// value.
import { apiRequest, attempt, ClientError, type ApiResult } from './client'
import type {
  Connection,
  ConnectionTestAnswer,
  DbDatabase,
  DbTable,
  DrainStatus,
  LearningBaselineRequest,
  RowsPage,
  RuleCoverage,
  RuleExamples,
  RuleSet,
  RuleTrialResult,
  Scope,
  SessionAnswer,
  StagedRelease,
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

// Rules: coverage, examples, trial and the learning baseline.

/** What the built-in rules of a set's direction cover, type by type. */
export function fetchRuleCoverage(ruleId: string, signal?: AbortSignal): Promise<ApiResult<RuleCoverage>> {
  return attempt(apiRequest<RuleCoverage>(`/rules/${segment(ruleId)}/coverage`, { signal }))
}

/** Sample conversions of a set, grouped by source type. */
export function fetchRuleExamples(ruleId: string, signal?: AbortSignal): Promise<ApiResult<RuleExamples>> {
  return attempt(apiRequest<RuleExamples>(`/rules/${segment(ruleId)}/examples`, { signal }))
}

/** Converts one source type under a set as it stands, saved or not. */
export function postRuleTrial(rule: RuleSet, sourceType: string, signal?: AbortSignal): Promise<ApiResult<RuleTrialResult>> {
  const body = { ruleId: rule.id, builtIn: rule.builtIn, sourceType, rule }
  return attempt(apiRequest<RuleTrialResult>('/rules/trial', { method: 'POST', signal, body }))
}

/** The built-in verdict for each declaration pair; the answer is checked by the caller. */
export function postLearningBaseline(request: LearningBaselineRequest, signal?: AbortSignal): Promise<ApiResult<unknown>> {
  return attempt(apiRequest('/rules/learning-baseline', { method: 'POST', signal, body: request }))
}

/** Opens a saved connection on one database, with its stored password, and describes the server. */
export function postSavedConnectionTest(connection: Connection, database: string, signal?: AbortSignal): Promise<ApiResult<ConnectionTestAnswer>> {
  return attempt(apiRequest<ConnectionTestAnswer>('/connection-tests', { method: 'POST', body: { connection, database }, signal }))
}

// Updates and files.

export function fetchUpdateStatus(): Promise<ApiResult<UpdateStatus>> {
  return attempt(apiRequest<UpdateStatus>('/updates'))
}

/** GET reads the drain, POST switches it on, DELETE off. */
export function requestDrain(method: 'GET' | 'POST' | 'DELETE'): Promise<ApiResult<DrainStatus>> {
  return attempt(apiRequest<DrainStatus>('/updates/drain', { method }))
}

/** Sends a signed manifest and its release file; the server checks and stages them. */
export function postOfflineRelease(manifest: File, release: File): Promise<ApiResult<StagedRelease>> {
  // The server reads the manifest first, then the release under its own name.
  const form = new FormData()
  form.append('manifest', manifest)
  form.append('artifact', release, release.name)
  return attempt(apiRequest<StagedRelease>('/updates/offline', { method: 'POST', body: form }))
}

export function postInstall(stageId: string): Promise<ApiResult<unknown>> {
  return attempt(apiRequest(`/updates/install/${segment(stageId)}`, { method: 'POST' }))
}

/** The bytes of a server artifact; a 401 here is no session expiry, so the shared request is not used. */
export function fetchArtifact(artifactId: string): Promise<ApiResult<Blob>> {
  return attempt(
    (async () => {
      const response = await fetch(`/api/v1/artifacts/${segment(artifactId)}`, { credentials: 'same-origin', cache: 'no-store' })
      if (!response.ok) {
        let message = ''
        try {
          const answer = (await response.json()) as { message?: unknown }
          if (typeof answer?.message === 'string') message = answer.message
        } catch {
          // no JSON answer
        }
        throw new ClientError(message || `文件下载失败（${response.status}）`)
      }
      return response.blob()
    })(),
  )
}
