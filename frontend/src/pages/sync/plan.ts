// Predicates and texts of the difference preview, from the plan tables alone.
import type { ComparisonResult, PlanTable, StructureAction, WriteMode } from '@/api/records'
import type { FieldRow } from './structure-differences'
import type { SyncKind } from './setup'

export const writeModes: readonly { value: WriteMode; label: string; short: string }[] = [
  { value: 'insert', label: '插入（INSERT）', short: '插入' },
  { value: 'truncate-insert', label: '清空后插入（TRUNCATE + INSERT）', short: '清空后插入' },
  { value: 'upsert', label: '更新和插入（按主键 INSERT 或 UPDATE）', short: '更新和插入' },
]

export const isWriteMode = (value: string): value is WriteMode => writeModes.some((mode) => mode.value === value)

export function modeOf(table: PlanTable, chosen: Record<string, WriteMode>): WriteMode {
  const mode = chosen[table.name] ?? table.writeMode ?? 'upsert'
  return isWriteMode(mode) ? mode : 'upsert'
}

/** The short mode name, or the words for a table that only updates. */
export function modeText(table: PlanTable, chosen: Record<string, WriteMode>, long = false): string {
  if ((table.preservedFields ?? []).length > 0) return '仅更新已有记录'
  const mode = writeModes.find((entry) => entry.value === modeOf(table, chosen))!
  return long ? mode.label : mode.short
}

export function dataWritable(table: PlanTable, chosen: Record<string, WriteMode>): boolean {
  return (
    table.target?.kind === 'table' &&
    table.source.includeData &&
    (table.dataIssues ?? []).length === 0 &&
    (modeOf(table, chosen) === 'truncate-insert' || (table.data ?? []).length > 0)
  )
}

export function tableIssues(table: PlanTable, kind: SyncKind): string[] {
  return (kind === 'structure' ? table.structureIssues : table.dataIssues) ?? []
}

export function selectable(table: PlanTable, kind: SyncKind, chosen: Record<string, WriteMode>, ruleMissing: boolean): boolean {
  if (kind === 'structure') return !ruleMissing && (table.structure ?? []).length > 0 && (table.structureIssues ?? []).length === 0
  return dataWritable(table, chosen) && (table.dataIssues ?? []).length === 0
}

/** Keeps the actions whose column and required columns are all in the set. */
export function filterActions(actions: readonly StructureAction[], columns: ReadonlySet<string>): StructureAction[] {
  return actions.filter(
    (action) => (!action.column || columns.has(action.column)) && (action.requiresColumns ?? []).every((name) => columns.has(name)),
  )
}

export function defaultColumns(table: PlanTable): Set<string> {
  return new Set((table.structure ?? []).filter((action) => !action.optional && action.column).map((action) => action.column!))
}

export function defaultActions(table: PlanTable): StructureAction[] {
  return filterActions(table.structure ?? [], defaultColumns(table))
}

export function actionColumns(actions: readonly StructureAction[]): string[] {
  return [...new Set(actions.filter((action) => action.column).map((action) => action.column!))]
}

/** The actions a selected, selectable table applies with its chosen columns. */
export function selectedActions(table: PlanTable, selected: boolean, canSelect: boolean, columns: readonly string[] | undefined): StructureAction[] {
  if (!selected || !canSelect) return []
  return filterActions(table.structure ?? [], columns ? new Set(columns) : defaultColumns(table))
}

export const countedActions = (actions: readonly StructureAction[]) => actions.filter((action) => !action.sequenceColumn)

export function changed(table: PlanTable, kind: SyncKind, chosen: Record<string, WriteMode>, differingFields: number): boolean {
  if (tableIssues(table, kind).length > 0 || (table.structure ?? []).length > 0) return true
  if (kind === 'data') return dataWritable(table, chosen)
  return (table.source.kind === 'table' && !table.target) || differingFields > 0
}

/** A row value as the data tab writes it. */
export function valueText(value: unknown): string {
  if (value === null) return 'NULL'
  if (value === undefined) return '—'
  if (value === '') return '""'
  if (typeof value === 'object') return JSON.stringify(value)
  return String(value)
}

/** The 差异 cell of a field row. */
export function fieldDifferenceText(row: FieldRow, tableMissing: boolean, selected: readonly StructureAction[]): string {
  if (row.mappingPending) return '规则待处理'
  if (row.status === 'target-only') {
    return selected.some((action) => action.column === row.name && action.change === 'drop') ? '删除' : '仅目标库有 · 保留'
  }
  if (row.status === 'added') {
    if (tableMissing) return row.needsManualChange ? '需处理' : row.proposed ? '类型转换' : '—'
    if (row.needsManualChange) return '新增字段 · 跳过'
    return row.proposed ? '新增字段 · 类型转换' : '新增字段'
  }
  const parts = row.changes.map((change) => {
    if (change.current === undefined || change.expected === undefined) return change.label
    if (change.kind === 'type') return `${change.label} ${change.current} → ${change.expected}`
    return `${change.label.replace(/差异$/, '')} ${change.current} → ${change.expected}`
  })
  if (row.needsManualChange) parts.push('跳过')
  if (row.status === 'changed' && parts.length > 0) parts.unshift('修改')
  return parts.length > 0 ? parts.join(' · ') : '—'
}

export function dataCounts(table: PlanTable): { inserts: number; updates: number } {
  let inserts = 0
  let updates = 0
  for (const change of table.data ?? []) {
    if (change.status === 'insert') inserts++
    else updates++
  }
  return { inserts, updates }
}

/** "已选 <n> 张表" and the row figures of the selected data tables. */
export function dataSelectionText(tables: readonly PlanTable[], chosen: Record<string, WriteMode>): string {
  const rest = tables.filter((table) => modeOf(table, chosen) !== 'truncate-insert')
  let text = `已选 ${tables.length} 张表`
  if (rest.length === 0) return text
  text += ' · '
  if (rest.length < tables.length) text += `${rest.length} 张非清空表 · `
  const inserting = rest.filter((table) => (table.preservedFields ?? []).length === 0)
  if (inserting.length > 0) text += `新增 ${inserting.reduce((sum, table) => sum + dataCounts(table).inserts, 0)} 行 · `
  return text + `更新 ${rest.reduce((sum, table) => sum + dataCounts(table).updates, 0)} 行`
}

/** The first table asked to keep its target-local fields whose plan does not only update, or ''. */
export function preservedUnconfirmed(tables: readonly PlanTable[], preserved: readonly string[]): string {
  for (const name of preserved) {
    const table = tables.find((entry) => entry.name === name)
    if (!table || (table.dataIssues ?? []).length > 0) continue
    const confirmed =
      (table.writeMode ?? 'upsert') === 'upsert' &&
      (table.preservedFields ?? []).length > 0 &&
      (table.data ?? []).every((change) => change.status === 'update')
    if (!confirmed) return name
  }
  return ''
}

/** The fields a comparison found the target cannot take as they are. */
export function typeIssues(result: ComparisonResult) {
  const tables = result.tables ?? []
  return {
    precision: tables.flatMap((table) => table.decimalPrecisionIssues ?? []),
    conversion: tables.flatMap((table) => table.typeConversionIssues ?? []),
  }
}

/** The type review shown before a structure comparison's result is taken. */
export function typeReview(result: ComparisonResult) {
  const { precision, conversion } = typeIssues(result)
  const count = precision.length + conversion.length
  const heading = `${count} 个字段${conversion.length === 0 ? '超出目标精度范围' : '需要处理'}`
  const rows = [
    ...precision.map((issue) => ({
      key: `p:${issue.table}.${issue.column}`,
      field: `${issue.table}.${issue.column}`,
      sourceType: issue.sourceType,
      targetType: issue.targetType || '待定',
      reason: `${issue.targetEngine} · ${issue.reason}`,
    })),
    ...conversion.map((issue) => ({
      key: `c:${issue.table}.${issue.column}`,
      field: `${issue.table}.${issue.column}`,
      sourceType: issue.sourceType,
      targetType: '待定',
      reason: `${issue.targetEngine} · ${issue.reason}`,
    })),
  ]
  return { heading, rows, precisionOnly: conversion.length === 0 }
}
