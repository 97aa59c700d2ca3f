import { computed, ref, watch, type Ref } from 'vue'
import type { PlanTable, WriteMode } from '@/api/records'
import {
  actionColumns,
  changed,
  countedActions,
  dataSelectionText,
  dataWritable,
  defaultActions,
  selectable,
  selectedActions,
  tableIssues,
} from '../plan'
import type { SyncKind } from '../setup'
import { fieldDifferenceCounts, fieldDifferenceRows, type FieldCounts, type FieldRow } from '../structure-differences'

export type TableFilter = 'changes' | 'missing' | 'blocked' | 'selected' | 'all'
export type FieldFilter = 'differences' | 'added' | 'changed' | 'target-only' | 'all'
export type Tab = 'structure' | 'indexes' | 'constraints' | 'data' | 'sql'

export interface TableEntry {
  table: PlanTable
  rows: FieldRow[]
  counts: FieldCounts
  missing: boolean
  issues: string[]
  canSelect: boolean
  actions: ReturnType<typeof selectedActions>
  isSelected: boolean
  isChanged: boolean
  toggleable: boolean
}

interface ViewInputs {
  props: Readonly<{
    kind: SyncKind
    tables: PlanTable[]
    modes: Record<string, WriteMode>
    crossEngine: boolean
    ruleMissing: boolean
    targetEngine: string
    targetMode: string
  }>
  selected: Ref<string[]>
  chosenColumns: Ref<Record<string, string[]>>
  /** Brings the focused field into sight once the inspector shows it. */
  scrollToField: () => Promise<void>
}

/**
 * The difference preview's state: its table entries and their choice, the
 * list's search and filter, and the table, field and tab in focus.
 */
export function useDifferenceView({ props, selected, chosenColumns, scrollToField }: ViewInputs) {
  const structure = computed(() => props.kind === 'structure')
  const search = ref('')
  const tableFilter = ref<TableFilter>(structure.value ? 'changes' : 'all')
  const fieldFilter = ref<FieldFilter>('differences')
  const focusedName = ref('')
  const focusedField = ref('')
  const tab = ref<Tab>(structure.value ? 'structure' : 'data')
  // The field whose detail is open.
  const detailField = ref('')

  const entries = computed<TableEntry[]>(() =>
    props.tables.map((table) => {
      const rows = structure.value ? fieldDifferenceRows(table, props.crossEngine, props.targetEngine, props.targetMode) : []
      const counts = fieldDifferenceCounts(rows)
      const canSelect = selectable(table, props.kind, props.modes, props.ruleMissing)
      const nameSelected = selected.value.includes(table.name)
      const actions = structure.value ? selectedActions(table, nameSelected, canSelect, chosenColumns.value[table.name]) : []
      const isSelected = structure.value ? actions.length > 0 : nameSelected && canSelect
      return {
        table,
        rows,
        counts,
        missing: table.source.kind === 'table' && !table.target,
        issues: tableIssues(table, props.kind),
        canSelect,
        actions,
        isSelected,
        isChanged: changed(table, props.kind, props.modes, counts.differences),
        toggleable: canSelect && (!structure.value || isSelected || defaultActions(table).length > 0),
      }
    }),
  )

  function matches(entry: TableEntry, needle: string): boolean {
    if (needle === '') return true
    if (`${entry.table.name} ${entry.table.source.comment ?? ''}`.toLowerCase().includes(needle)) return true
    return structure.value && entry.rows.some((row) => row.name.toLowerCase().includes(needle))
  }

  const visible = computed(() => {
    const needle = search.value.trim().toLowerCase()
    return entries.value.filter((entry) => {
      if (!matches(entry, needle)) return false
      switch (tableFilter.value) {
        case 'changes':
          return structure.value ? entry.isChanged : dataWritable(entry.table, props.modes) || entry.issues.length > 0
        case 'missing':
          return entry.missing
        case 'blocked':
          return entry.issues.length > 0
        case 'selected':
          return entry.isSelected
        default:
          return true
      }
    })
  })

  const focused = computed(() => entries.value.find((entry) => entry.table.name === focusedName.value))

  // The focus follows the list in structure mode.
  watch(
    () => visible.value.map((entry) => entry.table.name).join('\n'),
    () => {
      if (!structure.value) return
      if (visible.value.some((entry) => entry.table.name === focusedName.value)) {
        if (search.value.trim() !== '') focusTable(focusedName.value)
        return
      }
      const first = visible.value[0]
      if (first) focusTable(first.table.name)
      else focusedName.value = ''
    },
  )

  // Each accepted comparison brings new tables: the preview starts over for them.
  watch(
    () => props.tables,
    () => {
      search.value = ''
      tableFilter.value = structure.value ? 'changes' : 'all'
      fieldFilter.value = 'differences'
      tab.value = structure.value ? 'structure' : 'data'
      focusedField.value = ''
      detailField.value = ''
      initialFocus()
    },
  )

  function initialFocus(): void {
    if (structure.value) {
      const first = entries.value.find((entry) => (entry.table.structure ?? []).length > 0 || entry.issues.length > 0) ?? entries.value[0]
      focusedName.value = first?.table.name ?? ''
    } else {
      const first =
        entries.value.find((entry) => dataWritable(entry.table, props.modes)) ?? entries.value.find((entry) => entry.issues.length > 0)
      focusedName.value = first?.table.name ?? ''
    }
  }
  initialFocus()

  function focusTable(name: string, group?: FieldFilter): void {
    if (name !== focusedName.value) detailField.value = ''
    focusedName.value = name
    if (!structure.value) return
    tab.value = 'structure'
    const entry = entries.value.find((item) => item.table.name === name)
    const needle = search.value.trim().toLowerCase()
    const found = group
      ? entry?.rows.find((row) => row.status === group)
      : needle
        ? entry?.rows.find((row) => row.name.toLowerCase().includes(needle))
        : undefined
    focusedField.value = found?.name ?? ''
    fieldFilter.value = group ?? (found?.status === 'unchanged' ? 'all' : 'differences')
    void scrollToField()
  }

  function toggleTable(entry: TableEntry, on: boolean): void {
    const name = entry.table.name
    const rest = selected.value.filter((item) => item !== name)
    if (on) {
      selected.value = [...rest, name]
      const columns = { ...chosenColumns.value }
      delete columns[name]
      chosenColumns.value = columns
    } else {
      selected.value = rest
    }
  }

  const toggleableVisible = computed(() => visible.value.filter((entry) => entry.toggleable))
  const allVisibleChecked = computed(() => toggleableVisible.value.length > 0 && toggleableVisible.value.every((entry) => entry.isSelected))
  const someVisibleChecked = computed(() => toggleableVisible.value.some((entry) => entry.isSelected))

  // All at once: the model takes the new value only after the parent's update.
  function toggleVisible(on: boolean): void {
    const names = new Set(toggleableVisible.value.map((entry) => entry.table.name))
    const rest = selected.value.filter((name) => !names.has(name))
    selected.value = on ? [...rest, ...names] : rest
    if (on) {
      const columns = { ...chosenColumns.value }
      for (const name of names) delete columns[name]
      chosenColumns.value = columns
    }
  }

  const shownFields = computed(() => {
    const rows = focused.value?.rows ?? []
    if (fieldFilter.value === 'all') return rows
    if (fieldFilter.value === 'differences') return rows.filter((row) => row.status !== 'unchanged')
    return rows.filter((row) => row.status === fieldFilter.value)
  })

  function toggleField(entry: TableEntry, name: string, on: boolean): void {
    const current = new Set(actionColumns(entry.actions))
    if (on) current.add(name)
    else current.delete(name)
    const columns = [...current]
    chosenColumns.value = { ...chosenColumns.value, [entry.table.name]: columns }
    const remaining = selectedActions(entry.table, true, entry.canSelect, columns)
    const rest = selected.value.filter((item) => item !== entry.table.name)
    selected.value = remaining.length > 0 ? [...rest, entry.table.name] : rest
  }

  // Footer.
  const footerText = computed(() => {
    const chosen = entries.value.filter((entry) => entry.isSelected)
    const blocked = entries.value.filter((entry) => entry.issues.length > 0).length
    let text = structure.value
      ? `已选 ${chosen.length} 张表 · 结构 ${chosen.reduce((sum, entry) => sum + countedActions(entry.actions).length, 0)} 项`
      : dataSelectionText(chosen.map((entry) => entry.table), props.modes)
    if (blocked > 0) text += structure.value ? ` · 跳过 ${blocked} 张表` : ` · ${blocked} 张表需处理`
    return text
  })

  return {
    structure,
    search,
    tableFilter,
    fieldFilter,
    focusedName,
    focusedField,
    tab,
    detailField,
    entries,
    visible,
    focused,
    shownFields,
    toggleableVisible,
    allVisibleChecked,
    someVisibleChecked,
    focusTable,
    toggleTable,
    toggleVisible,
    toggleField,
    footerText,
  }
}

export type DifferenceView = ReturnType<typeof useDifferenceView>
