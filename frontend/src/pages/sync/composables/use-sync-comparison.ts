import { computed, ref, shallowRef, watch, type Ref } from 'vue'
import { ClientError, errorMessage } from '@/api/client'
import type { ComparisonResult, PlanTable, Snapshot, WriteMode } from '@/api/records'
import { useLoading } from '@/composables/use-loading'
import { submitTask } from '@/tasks/task-client'
import { actionColumns, defaultActions, modeOf, preservedUnconfirmed, selectable, selectedActions, typeIssues } from '../plan'
import { remainingTables } from '../run'
import { connectionSignature, emptyScope, type SourceKind, type Step, type SyncKind } from '../setup'
import type { PackageSource } from './use-package-source'
import type { ScopeSide } from './use-scope-side'
import { useSyncDirection } from './use-sync-direction'
import type { SyncRun } from './use-sync-run'

type SelectionRule = 'default' | 'preserve' | 'clear'

interface ComparisonInputs {
  step: Ref<Step>
  syncKind: Ref<SyncKind>
  sourceKind: Ref<SourceKind>
  notice: Ref<string>
  source: ScopeSide
  target: ScopeSide
  pkg: PackageSource
  run: SyncRun
}

const changedNotice = '来源或目标连接已变化，请重新选择后比对。'

/**
 * The comparison of a source with a target and the plan it yields: readiness,
 * the rule set of the direction, the type review, the table and column choice,
 * and the start of a run on it.
 */
export function useSyncComparison({ step, syncKind, sourceKind, notice, source, target, pkg, run }: ComparisonInputs) {
  const comparison = useLoading()
  const comparing = comparison.loading
  const progressText = ref('')
  const comparedSnapshot = ref<Snapshot | null>(null)
  const planId = ref('')
  // Replaced whole, never changed in place: a shallow ref spares a plan of
  // 100,000 rows its deep proxies.
  const planTables = shallowRef<PlanTable[]>([])
  const typeReview = ref<{ result: ComparisonResult; signature: string } | null>(null)
  const selectedTables = ref<string[]>([])
  const chosenColumns = ref<Record<string, string[]>>({})
  const writeModes = ref<Record<string, WriteMode>>({})
  const ruleName = ref('')
  const checkedTables = ref<string[]>([])
  const targetSignature = ref('')
  const sourceSignature = ref('')
  const preservedTables = ref<string[]>([])

  const direction = useSyncDirection({ syncKind, sourceKind, source, target, pkg, comparedSnapshot })
  const { chosenRuleSet, ruleSetNeeded, usedRuleSet, ruleMissing, targetReady, readyToCompare } = direction

  function inputsSignature(): string {
    const from =
      sourceKind.value === 'offline'
        ? [pkg.generation(), pkg.opened.value?.snapshotId ?? '', pkg.opened.value?.snapshot.id ?? '']
        : connectionSignature(source.scope.value, source.connection.value)
    return JSON.stringify([
      syncKind.value,
      sourceKind.value,
      from,
      connectionSignature(target.scope.value, target.connection.value),
      ruleSetNeeded.value ? chosenRuleSet.value : '',
      writeModes.value,
      preservedTables.value,
    ])
  }

  // Any change of the inputs drops a pending type review.
  watch(inputsSignature, () => {
    typeReview.value = null
  })

  function clear(): void {
    comparedSnapshot.value = null
    planId.value = ''
    planTables.value = []
    progressText.value = ''
    typeReview.value = null
    selectedTables.value = []
    chosenColumns.value = {}
    preservedTables.value = []
    // The table choice and its modes belong to the source they were made for.
    checkedTables.value = []
    writeModes.value = {}
    run.clear()
  }

  function acceptResult(result: ComparisonResult, rule: SelectionRule): void {
    comparedSnapshot.value = result.snapshot
    planId.value = result.planId
    targetSignature.value = connectionSignature(target.scope.value, target.connection.value)
    sourceSignature.value = sourceKind.value === 'online' ? connectionSignature(source.scope.value, source.connection.value) : ''
    step.value = 'difference'
    notice.value = ''
    const missing = ruleMissing.value
    const previous = new Map(planTables.value.map((table) => [table.name, table]))
    const before = selectedTables.value
    const tables = result.tables ?? []
    let columns: Record<string, string[]> = {}
    let chosen: string[] = []
    if (rule === 'preserve') {
      if (syncKind.value === 'structure') {
        // A table keeps the columns of the actions whose SQL was selected before.
        for (const name of before) {
          const table = tables.find((entry) => entry.name === name)
          const old = previous.get(name)
          if (!table?.target || !old) continue
          const sql = new Set(
            selectedActions(old, true, selectable(old, 'structure', writeModes.value, missing), chosenColumns.value[name]).map(
              (action) => action.sql,
            ),
          )
          columns[name] = actionColumns((table.structure ?? []).filter((action) => sql.has(action.sql)))
        }
      }
      chosen = before.filter((name) => tables.some((table) => table.name === name))
    } else if (rule === 'default' && syncKind.value === 'structure') {
      chosen = tables
        .filter((table) => selectable(table, 'structure', writeModes.value, missing) && defaultActions(table).length > 0)
        .map((table) => table.name)
      columns = {}
    }
    planTables.value = tables
    chosenColumns.value = columns
    selectedTables.value = chosen
  }

  let lastRequest: { tables: string[]; rule: SelectionRule } = { tables: [], rule: 'default' }

  /** Runs one comparison; true when its result was taken. */
  async function compare(kind: SyncKind, tables: string[], rule: SelectionRule, preserved = preservedTables.value): Promise<boolean> {
    if (comparing.value) return false
    const signature = inputsSignature()
    const modes = writeModes.value
    const preserving = preserved.filter((name) => tables.includes(name) && (modes[name] ?? 'upsert') === 'upsert')
    const load = comparison.begin()
    if (kind === 'structure') {
      lastRequest = { tables, rule }
      ruleName.value = usedRuleSet.value?.name ?? ''
      comparedSnapshot.value = null
      planId.value = ''
      if (step.value !== 'configure') step.value = 'difference'
    }
    progressText.value = '正在准备比对…'
    notice.value = ''
    try {
      const task = await submitTask(
        {
          kind: kind === 'structure' ? 'compare_structure' : 'compare_data',
          syncKind: kind,
          snapshotId: sourceKind.value === 'offline' ? pkg.opened.value?.snapshotId : undefined,
          source: { ...source.scope.value },
          target: { ...target.scope.value },
          tables,
          rule: kind === 'structure' ? usedRuleSet.value : undefined,
          writeModes: Object.fromEntries(tables.filter((name) => modes[name]).map((name) => [name, modes[name]])),
          preserveLocalFields: preserving.length > 0 ? Object.fromEntries(preserving.map((name) => [name, true])) : undefined,
        },
        (update) => {
          if (!load.current()) return
          if (update.status !== 'queued' && update.status !== 'running') return
          const parts = [update.phase || '正在比对']
          if (update.current) parts.push(update.current)
          if (update.total) parts.push(`${update.completed}/${update.total}`)
          progressText.value = parts.join(' · ')
        },
      )
      if (!load.current()) return false
      const result = task.result as ComparisonResult | undefined
      if (!result) throw new ClientError(task.message || '比对失败。')
      if (inputsSignature() !== signature) throw new ClientError('来源、目标或比对设置已改变，请重新比对。')
      const unconfirmed = preservedUnconfirmed(result.tables ?? [], preserving)
      if (unconfirmed) throw new ClientError(`${unconfirmed} 的比对结果未确认仅更新已有记录，请重新比对。`)
      preservedTables.value = preserved
      const issues = typeIssues(result)
      if (step.value === 'configure' && issues.precision.length + issues.conversion.length > 0) {
        // The review takes the focus when it appears.
        typeReview.value = { result, signature: inputsSignature() }
        return true
      }
      acceptResult(result, rule)
      return true
    } catch (error) {
      if (load.current()) notice.value = errorMessage(error, '比对失败。')
      return false
    } finally {
      if (load.current()) {
        load.end()
        progressText.value = ''
      }
    }
  }

  const primaryLabel = computed(() => {
    if (syncKind.value === 'data') return '选择比对表'
    return typeReview.value ? '查看比对结果' : '比对结构'
  })

  /** The set-up's main button: the table choice, the review's result, or a structure comparison. */
  function primary(): void {
    if (!readyToCompare.value || comparing.value) return
    notice.value = ''
    if (syncKind.value === 'data') {
      step.value = 'scope'
      return
    }
    if (typeReview.value && typeReview.value.signature === inputsSignature()) {
      const { result } = typeReview.value
      typeReview.value = null
      acceptResult(result, 'default')
      return
    }
    void compare('structure', [], 'default')
  }

  const repeat = () => void compare('structure', lastRequest.tables, lastRequest.rule)
  const compareChecked = () => void compare('data', checkedTables.value, 'preserve')

  function connectionsChanged(): boolean {
    if (!targetReady.value) return true
    if (connectionSignature(target.scope.value, target.connection.value) !== targetSignature.value) return true
    return sourceKind.value === 'online' && connectionSignature(source.scope.value, source.connection.value) !== sourceSignature.value
  }

  function backWithChange(): void {
    step.value = 'configure'
    clear()
    notice.value = changedNotice
  }

  /** Back to the set-up with every comparison and run state cleared. */
  function backToConfigure(): void {
    if (run.running.value || comparing.value) return
    step.value = 'configure'
    clear()
  }

  function backFromDifference(): void {
    if (syncKind.value === 'structure') return backToConfigure()
    if (run.running.value || comparing.value) return
    step.value = 'scope'
    notice.value = ''
  }

  /** Turns the preservation of a table's target-local fields on or off by comparing again; true when taken. */
  async function togglePreserved(name: string): Promise<boolean> {
    if (comparing.value) return false
    const table = planTables.value.find((entry) => entry.name === name)
    if (!table || modeOf(table, writeModes.value) !== 'upsert') return false
    const on = !preservedTables.value.includes(name)
    if (on && (table.preservableFields ?? []).length === 0) return false
    if (connectionsChanged()) {
      backWithChange()
      return false
    }
    const set = on ? [...preservedTables.value, name] : preservedTables.value.filter((entry) => entry !== name)
    const taken = await compare('data', planTables.value.map((entry) => entry.name), 'preserve', set)
    if (!taken) return false
    selectedTables.value = selectedTables.value.filter((entry) => entry !== name)
    return true
  }

  /** A scope-step mode change takes the table out of the preserved set and the selection. */
  function modesChanged(next: Record<string, WriteMode>): void {
    const changedNames = Object.keys(next).filter((name) => next[name] !== writeModes.value[name])
    writeModes.value = next
    preservedTables.value = preservedTables.value.filter((name) => !changedNames.includes(name))
    selectedTables.value = selectedTables.value.filter((name) => !changedNames.includes(name))
  }

  /** The tables that count as selected, with the actions they apply (structure). */
  const chosenTables = computed(() =>
    planTables.value
      .map((table) => {
        const canSelect = selectable(table, syncKind.value, writeModes.value, ruleMissing.value)
        const named = selectedTables.value.includes(table.name)
        const actions = syncKind.value === 'structure' ? selectedActions(table, named, canSelect, chosenColumns.value[table.name]) : []
        return { table, actions, on: syncKind.value === 'structure' ? actions.length > 0 : named && canSelect }
      })
      .filter((entry) => entry.on),
  )

  function confirm(publishRight: boolean): void {
    const targetNow = connectionSignature(target.scope.value, target.connection.value)
    if (!publishRight || chosenTables.value.length === 0 || !planId.value || targetNow !== targetSignature.value) return
    step.value = 'confirm'
    notice.value = ''
  }

  async function startRun(publishRight: boolean): Promise<void> {
    if (!publishRight || !planId.value || run.running.value) return
    const chosen = chosenTables.value
    if (chosen.length === 0) return
    if (connectionsChanged()) {
      backWithChange()
      return
    }
    const structureColumns =
      syncKind.value === 'structure'
        ? Object.fromEntries(chosen.filter((entry) => entry.table.target).map((entry) => [entry.table.name, actionColumns(entry.actions)]))
        : undefined
    const request = {
      kind: 'apply_plan' as const,
      syncKind: syncKind.value,
      planId: planId.value,
      source: emptyScope(),
      target: emptyScope(),
      tables: chosen.map((entry) => entry.table.name),
      structureColumns,
    }
    const current = await run.apply(request, { kind: syncKind.value, target: target.text.value })
    if (current && !run.awaitingVerification.value) void target.read(false)
  }

  const remainingNames = computed(() =>
    remainingTables(
      planTables.value.map((table) => table.name),
      run.record.value,
    ),
  )

  function compareRemaining(): void {
    if (!comparedSnapshot.value || run.running.value || comparing.value) return
    if (connectionsChanged()) {
      backWithChange()
      return
    }
    if (run.awaitingVerification.value) return
    const names = remainingNames.value
    // An empty list would ask the server for every table again.
    if (names.length === 0) return
    void compare(syncKind.value, names, 'preserve')
  }

  return {
    ...direction,
    comparing,
    progressText,
    comparedSnapshot,
    planId,
    planTables,
    typeReview,
    selectedTables,
    chosenColumns,
    writeModes,
    ruleName,
    checkedTables,
    preservedTables,
    chosenTables,
    remainingNames,
    primaryLabel,
    clear,
    primary,
    repeat,
    compareChecked,
    backToConfigure,
    backFromDifference,
    togglePreserved,
    modesChanged,
    confirm,
    startRun,
    compareRemaining,
    /** Drops the comparison under way: its answer is ignored. */
    cancel: comparison.cancel,
  }
}

export type SyncComparison = ReturnType<typeof useSyncComparison>
