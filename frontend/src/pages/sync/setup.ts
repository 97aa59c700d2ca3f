// Pure parts of the synchronization set-up: scope texts, signatures,
// readiness and the rule sets of a direction.
import type { Connection, DbDatabase, RuleSet, Scope, Snapshot, SnapshotTable } from '@/api/records'

export type SyncKind = 'structure' | 'data'
export type SourceKind = 'offline' | 'online'
export type Step = 'configure' | 'scope' | 'difference' | 'confirm' | 'result'

export const emptyScope = (): Scope => ({ connectionId: '', database: '', schema: '' })

export const syncKindLabels: Record<SyncKind, string> = { structure: '结构同步', data: '数据同步' }
export const packageKindLabels: Record<SyncKind, string> = { structure: '离线结构包', data: '离线数据包' }
/** The server's refusal of a package that holds no part of the requested kind. */
export const packageKindRefusal = '版本包类型与当前同步任务不一致。'

/** Whether a package table carries the part that a sync of this kind reads. */
export function tableHasPart(table: SnapshotTable, kind: SyncKind): boolean {
  return kind === 'structure' ? table.includeStructure : table.kind === 'table' && table.includeData
}

export function packageHasPart(snapshot: Snapshot, kind: SyncKind): boolean {
  return (snapshot.tables ?? []).some((table) => tableHasPart(table, kind))
}

/** "<name> / <database>.<schema>", the two written once when equal. */
export function scopeText(name: string, database: string, schema: string): string {
  let place: string
  if (database === '' || schema === '' || database === schema) place = database || schema
  else place = `${database}.${schema}`
  return `${name} / ${place}`
}

export function connectionSignature(scope: Scope, connection: Connection | undefined): string {
  return JSON.stringify([
    scope,
    connection?.engine ?? '',
    connection?.mode ?? '',
    connection?.host ?? '',
    connection?.port ?? 0,
    connection?.username ?? '',
  ])
}

export function sameScope(a: Scope, b: Scope): boolean {
  return a.connectionId === b.connectionId && a.database === b.database && a.schema === b.schema
}

/** Whether the cached catalog knows the scope's schema. */
export function schemaKnown(catalog: readonly DbDatabase[], scope: Scope): boolean {
  if (scope.schema === '') return false
  const database = catalog.find((entry) => entry.name === scope.database)
  return (database?.schemas ?? []).some((schema) => schema.name === scope.schema)
}

/** The schema a newly chosen database starts with: "public" when it has one, else its first. */
export function defaultSchema(catalog: readonly DbDatabase[], database: string): string {
  const schemas = catalog.find((entry) => entry.name === database)?.schemas ?? []
  if (schemas.some((schema) => schema.name === 'public')) return 'public'
  return schemas[0]?.name ?? ''
}

/** The database a newly chosen connection starts with. */
export function defaultDatabase(catalog: readonly DbDatabase[], current: string, connection: Connection | undefined): string {
  const has = (name: string | undefined) => name !== undefined && name !== '' && catalog.some((entry) => entry.name === name)
  if (has(current)) return current
  if (has(connection?.defaultDatabase)) return connection?.defaultDatabase ?? ''
  return catalog[0]?.name ?? ''
}

export function directionRuleSets(ruleSets: readonly RuleSet[], sourceEngine: string, targetEngine: string): RuleSet[] {
  return ruleSets.filter((set) => set.sourceEngine === sourceEngine && set.targetEngine === targetEngine)
}

/** Keeps a chosen rule set of the direction, else the built-in one, else the first, else none. */
export function fittingRuleSet(sets: readonly RuleSet[], chosen: string): string {
  if (sets.some((set) => set.id === chosen)) return chosen
  return (sets.find((set) => set.builtIn) ?? sets[0])?.id ?? ''
}

/** All connections, those of the source engine first. */
export function targetConnectionOrder(connections: readonly Connection[], sourceEngine: string): Connection[] {
  if (sourceEngine === '') return [...connections]
  return [
    ...connections.filter((connection) => connection.engine === sourceEngine),
    ...connections.filter((connection) => connection.engine !== sourceEngine),
  ]
}

/** Tables and rows of a package that a sync of this kind reads. */
export function packageCounts(snapshot: Snapshot, kind: SyncKind): { tables: number; rows: number } {
  const tables = (snapshot.tables ?? []).filter((table) => tableHasPart(table, kind))
  const rows = kind === 'data' ? tables.reduce((sum, table) => sum + (table.rowCount ?? table.rows?.length ?? 0), 0) : 0
  return { tables: tables.length, rows }
}

/** The error of a package request, naming the package that stays in use. */
export function packageErrorText(message: string, openName: string | undefined): string {
  return openName === undefined ? message : `${message} 仍使用已打开的版本包「${openName}」。`
}

export const resumableStatuses: ReadonlySet<string> = new Set(['queued', 'running', 'stop_requested', 'verification_required'])
