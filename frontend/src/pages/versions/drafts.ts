// Export drafts of the versions page: names, labels, objects, selection and
// the signature that tells a changed draft, plus the small texts of the page.
import type { DbTable, Row, Task } from '@/api/records'
import { freeTabLabel } from '@/components/work-tabs'
import type { NodeKind } from './tree'

export type DraftKind = 'structure' | 'data'

export interface DraftOrigin {
  connectionId: string
  database: string
  schema: string
  /** The kind of the node the draft was opened from. */
  kind: NodeKind
  /** The label of that node. */
  name: string
}

export interface Draft {
  id: string
  label: string
  kind: DraftKind
  dirty: boolean
  saving: boolean
  origin: DraftOrigin
}

export const draftKindWords: Record<DraftKind, string> = { structure: '结构', data: '数据' }

/** "离线结构包 · <label>", numbered while that label is taken. */
export function draftLabel(kind: DraftKind, nodeLabel: string, taken: Iterable<string>): string {
  return freeTabLabel(`离线${draftKindWords[kind]}包 · ${nodeLabel}`, taken)
}

// Characters a file name may not hold on some file system.
const unsafeNameCharacters = /[<>:"/\\|?*]/g

const two = (n: number) => String(n).padStart(2, '0')
const isoDay = (day: Date) => `${day.getFullYear()}-${two(day.getMonth() + 1)}-${two(day.getDate())}`

/** "<object or database>-<结构|数据>-<YYYY-MM-DD>", file-name safe. */
export function defaultDraftName(kind: DraftKind, origin: DraftOrigin, today: Date): string {
  const subject = origin.kind === 'table' || origin.kind === 'view' ? origin.name : origin.database
  return `${subject}-${draftKindWords[kind]}-${isoDay(today)}`.replace(unsafeNameCharacters, '-')
}

/** The refusal of a version name, or the empty text when it can be used. */
export function draftNameError(name: string): string {
  const trimmed = name.trim()
  if (trimmed === '') return '请输入版本名称。'
  if (/[<>:"/\\|?*]/.test(trimmed) || trimmed.endsWith('.')) return '版本名称包含文件名不支持的字符。'
  return ''
}

/** The objects a draft offers, from the tables of its scope. */
export function draftObjects(kind: DraftKind, origin: DraftOrigin, tables: DbTable[]): DbTable[] {
  if (origin.kind === 'table' || origin.kind === 'view') {
    return tables.filter((t) => t.name === origin.name && (t.kind === 'view') === (origin.kind === 'view'))
  }
  if (kind === 'data' || origin.kind === 'tables') return tables.filter((t) => t.kind !== 'view')
  if (origin.kind === 'views') return tables.filter((t) => t.kind === 'view')
  return tables
}

/** All objects for structure drafts and single objects; none for data drafts of a wider scope. */
export function startSelection(kind: DraftKind, origin: DraftOrigin, objects: DbTable[]): string[] {
  const single = origin.kind === 'table' || origin.kind === 'view'
  return kind === 'structure' || single ? objects.map((t) => t.name) : []
}

/** The text that changes whenever the draft's outcome would. */
export function draftSignature(name: string, description: string, schema: string, selected: Iterable<string>): string {
  return JSON.stringify([name, description, schema, [...selected].sort()])
}

/** The objects whose name or comment holds the filter. */
export function filterObjects(objects: DbTable[], filter: string): DbTable[] {
  const query = filter.trim().toLowerCase()
  if (query === '') return objects
  return objects.filter((t) => t.name.toLowerCase().includes(query) || (t.comment ?? '').toLowerCase().includes(query))
}

/** The primary-key columns of a data draft row: "—" while the columns are not read. */
export function primaryKeyText(table: DbTable): string {
  const columns = table.columns ?? []
  if (columns.length === 0) return '—'
  const keys = columns.filter((c) => c.primaryKey).map((c) => c.name)
  return keys.length > 0 ? keys.join(', ') : '无主键'
}

/** The status line of a running export: phase, current item and "<completed>/<total>". */
export function progressText(task: Pick<Task, 'phase' | 'current' | 'completed' | 'total'>): string {
  const parts = [task.phase, task.current]
  if (task.total > 0) parts.push(`${task.completed}/${task.total}`)
  return parts.filter((part) => part !== undefined && part !== '').join(' · ')
}

export interface ExportResult {
  artifactId: string
  name: string
  tableCount: number
  rowCount: number
}

export function resultText(kind: DraftKind, fileName: string, result: ExportResult): string {
  const text = `已生成 ${fileName} · ${result.tableCount} 项`
  return kind === 'data' ? `${text} · ${result.rowCount} 行` : text
}

/** A value as the filter reads it: null as "null", objects as their JSON text. */
export function valueText(value: unknown): string {
  if (value === null) return 'null'
  if (typeof value === 'object') return JSON.stringify(value)
  return String(value)
}

/** What a data cell shows: "NULL", "—" for a missing member, else the value as text. */
export function cellText(row: Row, column: string): string {
  if (!Object.hasOwn(row, column) || row[column] === undefined) return '—'
  const value = row[column]
  return value === null ? 'NULL' : valueText(value)
}

/** The rows of the page that hold the filter in some value. */
export function filterRows(rows: Row[], filter: string): Row[] {
  const query = filter.trim().toLowerCase()
  if (query === '') return rows
  return rows.filter((row) => Object.values(row).some((value) => valueText(value).toLowerCase().includes(query)))
}

export const paneWidth = { initial: 247, min: 142, max: 440, share: 0.55, step: 16 }

/** The catalog pane width within its bounds for a page of the given width. */
export function clampPaneWidth(width: number, pageWidth: number): number {
  const most = Math.max(paneWidth.min, Math.min(paneWidth.max, pageWidth * paneWidth.share))
  return Math.round(Math.max(paneWidth.min, Math.min(width, most)))
}
