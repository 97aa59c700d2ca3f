// Pure parts of a sync run and its record: progress rows, the result view's
// figures and columns, and the tables a follow-up comparison takes again.
import type { SyncRecord, TableResult, Task } from '@/api/records'

export const recordStatusLabels: Record<string, string> = {
  success: '同步完成',
  partial: '部分完成',
  failed: '同步失败',
  cancelled: '已取消',
}
export const tableResultLabels: Record<string, string> = { applied: '已核验', skipped: '已跳过', failed: '失败' }

export const kindLabel = (kind: string | undefined): string =>
  kind === 'structure' ? '结构同步' : kind === 'data' ? '数据同步' : '同步'

export const waitingStage = '等待执行'

export interface ProgressRow {
  table: string
  stage: string
  message: string
}

export interface RunProgress {
  rows: ProgressRow[]
  current: string
  completed: number
  stopping: boolean
}

/** The run's progress after one update of its task. */
export function progressAfter(progress: RunProgress, task: Task): RunProgress {
  const current = task.current ?? ''
  const rows = progress.rows.map((row) => ({ ...row }))
  const listed = (task.result as Partial<SyncRecord> | undefined)?.results ?? []
  // A run followed from elsewhere learns its finished tables from the record.
  for (const result of listed) {
    if (!rows.some((row) => row.table === result.table)) rows.push({ table: result.table, stage: '', message: '' })
  }
  if (current !== '' && !rows.some((row) => row.table === current)) rows.push({ table: current, stage: task.phase, message: '' })
  const results = new Map(listed.map((result) => [result.table, result]))
  for (const row of rows) {
    const result = results.get(row.table)
    if (result) {
      row.stage = tableResultLabels[result.status] ?? result.status
      row.message = result.message ?? ''
    } else if (row.table === current) {
      row.stage = task.phase
    }
  }
  return {
    rows,
    current,
    completed: task.completed,
    stopping: progress.stopping || task.status === 'stop_requested',
  }
}

export const verifiedCount = (rows: readonly ProgressRow[]): number => rows.filter((row) => row.stage === '已核验').length

export const progressPercent = (completed: number, rows: number): number =>
  rows === 0 ? 0 : Math.min(100, Math.round((100 * completed) / rows))

/** The record line: kind, target and date, then who ran and who verified it. */
export function recordLine(record: SyncRecord, date: string): string {
  let text = `${kindLabel(record.kind)} · ${record.target} · ${date}`
  if (record.actor) text += ` · 执行人 ${record.actor}`
  if (record.verifiedBy && record.verifiedBy !== record.actor) text += ` · 核验人 ${record.verifiedBy}`
  return text
}

const preserves = (result: TableResult) => (result.preservedFields ?? []).length > 0

/** Hidden only for a record that inserted nothing because its tables only updated. */
export function showsInserts(record: SyncRecord): boolean {
  const results = record.results ?? []
  if (record.rowsInserted !== 0 || !results.some(preserves)) return true
  return results.some((result) => result.status === 'applied' && !preserves(result))
}

export interface Metric {
  value: number
  label: string
}

export function recordMetrics(record: SyncRecord): Metric[] {
  const metrics: Metric[] = [{ value: record.applied, label: '已核验表' }]
  if (record.kind !== 'structure') {
    if (record.rowsCleared !== undefined && record.rowsCleared !== null) metrics.push({ value: record.rowsCleared, label: '清空行' })
    if (showsInserts(record)) metrics.push({ value: record.rowsInserted, label: '新增行' })
    metrics.push({ value: record.rowsUpdated, label: '更新行' })
  }
  metrics.push({ value: record.skipped, label: '已跳过表' })
  return metrics
}

const modeLabels: Record<string, string> = { insert: '插入', 'truncate-insert': '清空后插入', upsert: '更新和插入' }

export interface ResultRow {
  table: string
  status: string
  failed: boolean
  note: string
  mode: string
  cleared: string
  inserts: string
  updates: string
}

/** The cells of one table result in the result view. */
export function resultRow(result: TableResult): ResultRow {
  const notes = [result.message]
  if (preserves(result)) notes.push(`保留目标字段值：${(result.preservedFields ?? []).join('、')}`)
  if ((result.unmatchedSourceRows ?? 0) > 0) notes.push(`跳过 ${result.unmatchedSourceRows} 条未匹配的来源记录。`)
  const hasCleared = result.rowsCleared !== undefined && result.rowsCleared !== null
  return {
    table: result.table,
    status: tableResultLabels[result.status] ?? result.status,
    failed: result.status === 'failed',
    note: notes.filter(Boolean).join(' · ') || '—',
    mode: preserves(result) ? '仅更新已有记录' : (modeLabels[result.writeMode ?? ''] ?? (result.writeMode || '—')),
    cleared: hasCleared ? String(result.rowsCleared) : '—',
    inserts: result.inserts === 0 && !hasCleared ? '—' : String(result.inserts),
    updates: result.updates === 0 ? '—' : String(result.updates),
  }
}

/** The compared tables a follow-up comparison takes: all but those the record wrote in full. */
export function remainingTables(compared: readonly string[], record: SyncRecord | null): string[] {
  const done = new Set(
    (record?.results ?? [])
      .filter((result) => result.status === 'applied' && (result.writeMode === 'insert' || result.writeMode === 'truncate-insert'))
      .map((result) => result.table),
  )
  return compared.filter((name) => !done.has(name))
}

export const receiptName = (record: Pick<SyncRecord, 'id'>): string => `Velk-同步回执-${record.id}.json`
