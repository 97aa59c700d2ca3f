// Rows that explain one table of a structure plan: what differs per field,
// index, primary key and foreign key. They never decide what is applied; the
// plan's actions and issues do.
import type { Column, DbIndex, DbTable, ForeignKey, PlanTable } from '@/api/records'
import { modeName, splitTypeText } from '@/lib/type-text'

export interface NormalizedTypeParts {
  name: string
  parameters: string
  suffix: string
  dimensions: string
  lengthUnit: string
}

export interface ColumnChange {
  kind: 'type' | 'nullable' | 'primaryKey' | 'default' | 'generated' | 'identity' | 'definition'
  label: string
  current?: string
  expected?: string
}

export interface ColumnDefinition {
  type: string
  attributes: string
}

export type FieldStatus = 'added' | 'changed' | 'target-only' | 'unchanged'

export interface FieldRow {
  name: string
  status: FieldStatus
  changes: ColumnChange[]
  differences: string[]
  issue: string
  mappingPending: boolean
  needsManualChange: boolean
  comment: string
  source?: ColumnDefinition
  current?: ColumnDefinition
  expected?: ColumnDefinition
  proposed?: ColumnDefinition
}

export interface FieldCounts {
  added: number
  changed: number
  targetOnly: number
  unchanged: number
  differences: number
}

export interface IndexConstraintRow {
  name: string
  source: string
  current: string
  expected: string
  change: string
}

const aliases: Record<string, string> = {
  'CHARACTER VARYING': 'VARCHAR',
  VARCHAR2: 'VARCHAR',
  CHARACTER: 'CHAR',
  BPCHAR: 'CHAR',
  DECIMAL: 'NUMERIC',
  DEC: 'NUMERIC',
  NUMBER: 'NUMERIC',
  INT: 'INTEGER',
  INT4: 'INTEGER',
  INT2: 'SMALLINT',
  INT8: 'BIGINT',
  BOOL: 'BOOLEAN',
  FLOAT4: 'REAL',
  FLOAT8: 'DOUBLE PRECISION',
  DOUBLE: 'DOUBLE PRECISION',
  VARBIT: 'BIT VARYING',
  GEOMCOLLECTION: 'GEOMETRYCOLLECTION',
}
const integerNames = new Set(['TINYINT', 'SMALLINT', 'MEDIUMINT', 'INTEGER', 'BIGINT'])
const timeNames = new Set(['TIME', 'TIMESTAMP', 'DATETIME', 'SYS.TIME', 'SYS.TIMESTAMP'])
const kingbaseTimes = new Set(['TIME', 'TIMESTAMP', 'SYS.TIME', 'SYS.TIMESTAMP'])
const characterNames = new Set(['VARCHAR', 'CHAR'])
const catalogPrefixed = new Set(['DATE', 'INT16', 'NUMERIC', 'TIME', 'TIMETZ', 'TIMESTAMP', 'TIMESTAMPTZ'])
// The longer form first, so that " UNSIGNED ZEROFILL" is not cut as " UNSIGNED".
const nameSuffixes = [' UNSIGNED ZEROFILL', ' UNSIGNED', ' WITHOUT TIME ZONE', ' WITH LOCAL TIME ZONE', ' WITH TIME ZONE']
const trailingBrackets = /(?:\s*\[\s*\])+\s*$/

/** The parts of a type text as the target engine would store it. */
export function normalizedTypeParts(text: string, engine = '', mode = ''): NormalizedTypeParts {
  let rest = text.trim()
  let dimensions = ''
  const brackets = trailingBrackets.exec(rest)
  if (brackets) {
    dimensions = brackets[0].replace(/\s+/g, '')
    rest = rest.slice(0, brackets.index)
  }
  let { name, parameters, suffix } = splitTypeText(rest)
  for (const candidate of nameSuffixes) {
    if (name.endsWith(candidate)) {
      name = name.slice(0, -candidate.length).trim()
      if (suffix === '') suffix = candidate.trim()
      break
    }
  }
  let lengthUnit = ''
  const unit = /^(\d+)(CHAR|BYTE)$/.exec(parameters)
  if (unit) {
    parameters = unit[1]
    lengthUnit = unit[2]
  }
  if (name.startsWith('PG_CATALOG.') && catalogPrefixed.has(name.slice('PG_CATALOG.'.length))) {
    name = name.slice('PG_CATALOG.'.length)
  }
  if (suffix === 'WITHOUT TIME ZONE') suffix = ''
  if (name in aliases && !(name === 'BPCHAR' && parameters === '' && engine !== 'OceanBase')) {
    name = aliases[name]
  } else if (name === 'TIMETZ' || name === 'TIMESTAMPTZ') {
    name = name.slice(0, -2)
    suffix = 'WITH TIME ZONE'
  }
  const mode_ = modeName(mode)
  if (engine === 'KingbaseES') {
    if (kingbaseTimes.has(name) && suffix === '' && mode_ === 'MYSQL') {
      if (!name.startsWith('SYS.')) name = 'SYS.' + name
    } else if (name === 'SYS.TIME') {
      name = 'TIME'
    }
  }
  if (integerNames.has(name) && !suffix.includes('ZEROFILL')) parameters = ''
  if (name === 'NUMERIC' && /^\d+$/.test(parameters)) parameters += ',0'
  if (timeNames.has(name) && parameters === '' && engine !== '') {
    parameters = engine === 'OceanBase' || (engine === 'KingbaseES' && kingbaseTimes.has(name)) ? '0' : '6'
  }
  if (lengthUnit === '' && characterNames.has(name) && parameters !== '' && engine !== '') {
    lengthUnit = engine === 'openGauss' && ['A', 'ORA', 'ORACLE'].includes(mode_) ? 'BYTE' : 'CHAR'
  }
  return { name, parameters, suffix, dimensions, lengthUnit }
}

function sameList(a: readonly string[] | undefined, b: readonly string[] | undefined): boolean {
  const left = a ?? []
  const right = b ?? []
  return left.length === right.length && left.every((item, index) => item === right[index])
}

function firstWord(text: string): string {
  return text.trim().split(/[\s(]/)[0].toUpperCase()
}

/** One label for how the two column types differ, or the empty text. */
export function typeDifferenceLabel(expected: Column, current: Column, engine: string, mode: string): string {
  if (expected.pgType || current.pgType) {
    const e = expected.pgType
    const c = current.pgType
    const same =
      e !== undefined &&
      c !== undefined &&
      e.namespace === c.namespace &&
      e.name === c.name &&
      e.kind === c.kind &&
      !!e.array === !!c.array &&
      (e.plainBase ?? '') === (c.plainBase ?? '') &&
      sameList(e.labels, c.labels)
    return same ? '' : '引用类型定义差异'
  }
  if (expected.oceanChoices || current.oceanChoices) {
    const e = expected.oceanChoices
    const c = current.oceanChoices
    const same =
      e !== undefined &&
      c !== undefined &&
      firstWord(expected.type) === firstWord(current.type) &&
      e.charset === c.charset &&
      e.collation === c.collation &&
      sameList(e.members, c.members)
    return same ? '' : '成员或排序规则差异'
  }
  const quoted = /['"]/
  if ((quoted.test(expected.type) || quoted.test(current.type)) && expected.type.trim() !== current.type.trim()) {
    return '类型差异'
  }
  const e = normalizedTypeParts(expected.type, engine, mode)
  const c = normalizedTypeParts(current.type, engine, mode)
  if (e.name !== c.name || e.suffix !== c.suffix || e.dimensions !== c.dimensions) return '类型差异'
  if (e.lengthUnit !== c.lengthUnit) return '长度单位差异'
  if (e.parameters === c.parameters) return ''
  if (e.name === 'NUMERIC') return '精度差异'
  if (characterNames.has(e.name)) return '长度差异'
  if (timeNames.has(e.name)) return '时间精度差异'
  return '类型参数差异'
}

const nullableWord = (column: Column) => (column.nullable ? '可空' : '非空')
const primaryKeyWord = (column: Column) => (column.primaryKey ? '主键' : '普通字段')
const generatedWord = (column: Column) => (column.generated ? '生成字段' : '普通字段')

function identityWord(identity: string | undefined): string {
  switch (identity ?? '') {
    case 'auto_increment':
      return '自增'
    case 'always':
      return '始终生成'
    case 'by_default':
      return '默认生成'
    default:
      return '无标识'
  }
}

const keywordDefault = /^(NULL|TRUE|FALSE|CURRENT_DATE|CURRENT_TIMESTAMP|CURRENT_TIME)(\s*\(\s*[0-6]\s*\))?$/i

function normalizedDefault(column: Column): string | undefined {
  const value = column.defaultValue
  if (value === undefined || value === '') return undefined
  const trimmed = value.trim()
  if (column.nullable && /^null$/i.test(trimmed)) return undefined
  if (/^now\s*\(\s*\)$/i.test(trimmed)) return 'CURRENT_TIMESTAMP'
  if (keywordDefault.test(trimmed)) return trimmed.toUpperCase().replace(/\s+/g, '')
  return trimmed
}

const sequenceIntegers = new Set(['BIGINT', 'INT8', 'INTEGER', 'INT4', 'INT', 'SMALLINT', 'INT2', 'TINYINT', 'INT16', 'PG_CATALOG.INT16'])
const nextvalDefault = /^\s*(?:pg_catalog\.)?nextval\s*\(\s*'(?:[^']|'')+'\s*::\s*(?:pg_catalog\.)?regclass\s*\)\s*$/i

/** A column numbered by a sequence that it owns (a serial column). */
export function ownedSequenceNumbering(column: Column): boolean {
  if (!column.ownedSequence || (column.identity ?? '') !== '' || column.generated || column.pgType) return false
  const parts = splitTypeText(column.type)
  if (parts.parameters !== '' || parts.suffix !== '' || !sequenceIntegers.has(parts.name)) return false
  return nextvalDefault.test(column.defaultValue ?? '')
}

/** What differs between the column as it should be and as the target has it. */
export function columnDifferences(
  expected: Column,
  current: Column,
  engine: string,
  mode: string,
  compareTypes = true,
): ColumnChange[] {
  const changes: ColumnChange[] = []
  if (compareTypes) {
    const label = typeDifferenceLabel(expected, current, engine, mode)
    if (label !== '') changes.push({ kind: 'type', label, current: current.type, expected: expected.type })
  }
  if (expected.nullable !== current.nullable) {
    changes.push({ kind: 'nullable', label: '可空性差异', current: nullableWord(current), expected: nullableWord(expected) })
  }
  if (!!expected.primaryKey !== !!current.primaryKey) {
    changes.push({ kind: 'primaryKey', label: '主键差异', current: primaryKeyWord(current), expected: primaryKeyWord(expected) })
  }
  const kingbase = engine === 'KingbaseES'
  if (!(kingbase && ownedSequenceNumbering(expected) && ownedSequenceNumbering(current))) {
    if (normalizedDefault(expected) !== normalizedDefault(current)) {
      const shown = (column: Column) =>
        kingbase && ownedSequenceNumbering(column) ? '自动编号（专用序列）' : column.defaultValue || '无'
      changes.push({ kind: 'default', label: '默认值差异', current: shown(current), expected: shown(expected) })
    }
  }
  if (!!expected.generated !== !!current.generated) {
    changes.push({ kind: 'generated', label: '生成属性差异', current: generatedWord(current), expected: generatedWord(expected) })
  }
  if ((expected.identity ?? '') !== (current.identity ?? '')) {
    changes.push({
      kind: 'identity',
      label: '标识属性差异',
      current: identityWord(current.identity),
      expected: identityWord(expected.identity),
    })
  }
  if ((expected.pgProtectedStorage ?? '') !== (current.pgProtectedStorage ?? '')) {
    changes.push({
      kind: 'definition',
      label: '密态存储差异',
      current: current.pgProtectedStorage ?? '',
      expected: expected.pgProtectedStorage ?? '',
    })
  }
  return changes
}

/** The type and the attribute words of a column as the preview shows them. */
export function columnDefinition(column: Column): ColumnDefinition {
  const words = [nullableWord(column)]
  if (column.primaryKey) words.push('主键')
  if (column.generated) words.push('生成字段')
  if ((column.identity ?? '') !== '') words.push(identityWord(column.identity))
  if ((column.defaultValue ?? '') !== '') words.push('默认值 ' + column.defaultValue)
  return { type: column.type, attributes: words.join(' · ') }
}

const pendingExclusions = ['定义需要手工调整', '需要主键前缀', '生成字段', '默认值表达式', '空字符串默认值']

function fieldIssuePrefixes(name: string): string[] {
  return [
    `字段 ${name} 的`,
    `字段 ${name}（`,
    `字段 ${name} 引用`,
    `${name} 的 `,
    `标识字段 ${name} 的`,
    `生成字段 ${name} 需要`,
    `自增字段 ${name} 含`,
    `目标兼容模式会将字段 ${name} 的`,
  ]
}

function capacityColumns(table: PlanTable): Set<string> {
  const columns = new Set<string>()
  for (const action of table.structure ?? []) {
    if (action.change === 'modify' && action.column) columns.add(action.column)
    if (action.label.startsWith('扩大字段容量 ')) columns.add(action.label.slice('扩大字段容量 '.length))
  }
  return columns
}

function columnsByName(table: DbTable | undefined): Map<string, Column> {
  return new Map((table?.columns ?? []).map((column) => [column.name, column]))
}

/** One row per field of the plan table: source fields first, then those only the target has. */
export function fieldDifferenceRows(table: PlanTable, crossEngine: boolean, engine: string, mode: string): FieldRow[] {
  const sourceColumns = columnsByName(table.source)
  const targetColumns = columnsByName(table.target)
  const desiredColumns = columnsByName(table.desired)
  const names = [...sourceColumns.keys(), ...[...targetColumns.keys()].filter((name) => !sourceColumns.has(name))]
  const capacity = capacityColumns(table)
  const structureIssues = table.structureIssues ?? []
  const fieldIssues = table.structureFieldIssues ?? {}
  const tableTrusted =
    table.target?.kind === 'table' && table.desired?.kind === 'table' && structureIssues.length === 0

  return names.map((name): FieldRow => {
    const s = sourceColumns.get(name)
    const c = targetColumns.get(name)
    const d = desiredColumns.get(name)
    const fieldIssue = Object.hasOwn(fieldIssues, name)
    let issue = fieldIssue ? fieldIssues[name] : ''
    if (!fieldIssue && s) {
      const prefixes = fieldIssuePrefixes(name)
      issue = structureIssues.find((text) => prefixes.some((prefix) => text.startsWith(prefix))) ?? ''
    }
    const mappingPending =
      crossEngine &&
      s !== undefined &&
      d !== undefined &&
      d.type === s.type &&
      issue !== '' &&
      !fieldIssue &&
      !pendingExclusions.some((word) => issue.includes(word))
    const f = s ? (d ?? s) : undefined
    const hasCapacity = capacity.has(name)
    const trusted = tableTrusted && !fieldIssue && !hasCapacity
    const changes = !trusted && f && c ? columnDifferences(f, c, engine, mode, !mappingPending) : []
    if (hasCapacity && changes.length === 0) {
      changes.unshift({ kind: 'type', label: '字段容量差异', current: c?.type ?? '', expected: f?.type ?? '' })
    }
    if (issue !== '' && !mappingPending && changes.length === 0) {
      changes.push({ kind: 'definition', label: '字段定义差异' })
    }
    let status: FieldStatus
    if (!f) status = 'target-only'
    else if (!c) status = 'added'
    else status = changes.length > 0 || mappingPending ? 'changed' : 'unchanged'
    let differences: string[]
    if (status === 'target-only') differences = ['仅目标库有']
    else if (status === 'added') differences = ['目标缺少']
    else differences = [...changes.map((change) => change.label), ...(mappingPending ? ['规则待处理'] : [])]
    return {
      name,
      status,
      changes,
      differences,
      issue,
      mappingPending,
      needsManualChange: issue !== '' && !mappingPending,
      comment: s?.comment || c?.comment || '',
      source: s && columnDefinition(s),
      current: c && columnDefinition(c),
      expected: f && !mappingPending ? columnDefinition(f) : undefined,
      proposed: crossEngine && s && f && !mappingPending && s.type !== f.type ? columnDefinition(f) : undefined,
    }
  })
}

export function fieldDifferenceCounts(rows: readonly FieldRow[]): FieldCounts {
  const counts = { added: 0, changed: 0, targetOnly: 0, unchanged: 0, differences: 0 }
  for (const row of rows) {
    if (row.status === 'added') counts.added++
    else if (row.status === 'changed') counts.changed++
    else if (row.status === 'target-only') counts.targetOnly++
    else counts.unchanged++
  }
  counts.differences = counts.added + counts.changed + counts.targetOnly
  return counts
}

function indexDefinition(index: DbIndex | undefined): string {
  if (!index) return ''
  const parts = [index.unique ? '唯一索引' : '普通索引', index.columns.join(', ')]
  if (index.partial) parts.push('复杂定义，需核对')
  return parts.join(' · ')
}

function primaryKeyColumns(table: DbTable | undefined): string[] {
  if (!table) return []
  const index = (table.indexes ?? []).find((item) => item.primary && item.columns.length > 0)
  if (index) return index.columns
  return (table.columns ?? []).filter((column) => column.primaryKey).map((column) => column.name)
}

function foreignKeyDefinition(key: ForeignKey | undefined): string {
  if (!key) return ''
  const referenced = [key.referencedSchema, key.referencedTable].filter((part) => part !== '').join('.')
  return `外键 · ${key.columns.join(', ')} → ${referenced}(${key.referencedColumns.join(', ')})`
}

function sameForeignKey(a: ForeignKey, b: ForeignKey): boolean {
  return (
    a.referencedSchema === b.referencedSchema &&
    a.referencedTable === b.referencedTable &&
    sameList(a.columns, b.columns) &&
    sameList(a.referencedColumns, b.referencedColumns)
  )
}

function byName<T extends { name: string }>(lists: (T[] | undefined)[]): { names: string[]; maps: Map<string, T>[] } {
  const names: string[] = []
  const maps = lists.map((list) => {
    const map = new Map<string, T>()
    for (const item of list ?? []) {
      if (!map.has(item.name)) map.set(item.name, item)
      if (!names.includes(item.name)) names.push(item.name)
    }
    return map
  })
  return { names, maps }
}

/** The index rows and the primary-key and foreign-key rows of a plan table. */
export function indexConstraintRows(table: PlanTable): { indexes: IndexConstraintRow[]; constraints: IndexConstraintRow[] } {
  if (table.desired?.kind !== 'table') return { indexes: [], constraints: [] }
  const target = table.target?.kind === 'table' ? table.target : undefined
  const clean = (table.structureIssues ?? []).length === 0
  const labels = new Set((table.structure ?? []).map((action) => action.label))
  const plain = (t: DbTable | undefined) => (t?.indexes ?? []).filter((index) => !index.primary)

  const indexLists = byName([plain(table.source), plain(table.desired), plain(target)])
  const indexes = indexLists.names.map((name): IndexConstraintRow => {
    const [sourceMap, desiredMap, targetMap] = indexLists.maps
    const s = sourceMap.get(name)
    const d = desiredMap.get(name)
    const t = targetMap.get(name)
    let change = '需核对'
    if (!d && !s && t) change = '仅目标 · 保留'
    else if (d && !t) change = clean && labels.has('新增索引 ' + name) ? '新增' : '新增 · 待处理'
    else if (d && t && !d.partial && !t.partial) {
      change = d.unique === t.unique && sameList(d.columns, t.columns) ? '一致' : '变更 · 待处理'
    }
    return { name, source: indexDefinition(s), current: indexDefinition(t), expected: indexDefinition(d ?? t), change }
  })

  const constraints: IndexConstraintRow[] = []
  const sourceKey = primaryKeyColumns(table.source)
  const desiredKey = primaryKeyColumns(table.desired)
  const targetKey = primaryKeyColumns(target)
  if (sourceKey.length + desiredKey.length + targetKey.length > 0) {
    let change = '需核对'
    if (desiredKey.length === 0 && sourceKey.length === 0) change = '仅目标 · 保留'
    else if (desiredKey.length > 0 && targetKey.length === 0) change = clean && labels.has('新增表') ? '新增' : '新增 · 待处理'
    else if (desiredKey.length > 0 && targetKey.length > 0) change = sameList(desiredKey, targetKey) ? '一致' : '变更 · 待处理'
    constraints.push({
      name: '主键',
      source: sourceKey.join(', '),
      current: targetKey.join(', '),
      expected: (desiredKey.length > 0 ? desiredKey : targetKey).join(', '),
      change,
    })
  }

  const keyLists = byName([table.source.foreignKeys, table.desired.foreignKeys, target?.foreignKeys])
  for (const name of keyLists.names) {
    const [sourceMap, desiredMap, targetMap] = keyLists.maps
    const s = sourceMap.get(name)
    const d = desiredMap.get(name)
    const t = targetMap.get(name)
    let change = '需核对'
    if (t && !d && !s) change = '仅目标 · 保留'
    else if (d && !t) change = '新增 · 待处理'
    else if (d && t) change = sameForeignKey(d, t) ? '一致' : '变更 · 待处理'
    constraints.push({
      name,
      source: foreignKeyDefinition(s),
      current: foreignKeyDefinition(t),
      expected: foreignKeyDefinition(d ?? t),
      change,
    })
  }
  return { indexes, constraints }
}
