import { computed, ref, watch, type Ref } from 'vue'
import type { Snapshot } from '@/api/records'
import { formatDateTime } from '@/lib/values'
import { workspaceStore as store } from '@/store/workspace'
import { directionRuleSets, fittingRuleSet, sameScope, scopeText, type SourceKind, type SyncKind } from '../setup'
import type { PackageSource } from './use-package-source'
import type { ScopeSide } from './use-scope-side'

interface DirectionInputs {
  syncKind: Ref<SyncKind>
  sourceKind: Ref<SourceKind>
  source: ScopeSide
  target: ScopeSide
  pkg: PackageSource
  /** The source as last compared: it names the source from then on. */
  comparedSnapshot: Ref<Snapshot | null>
}

/** Where a sync goes: its engines and rule set, whether both sides are ready, and how they are named. */
export function useSyncDirection({ syncKind, sourceKind, source, target, pkg, comparedSnapshot }: DirectionInputs) {
  const chosenRuleSet = ref('')

  // Direction and rule set.
  const sourceEngine = computed(() => {
    if (comparedSnapshot.value) return comparedSnapshot.value.engine
    if (sourceKind.value === 'offline') return pkg.opened.value?.snapshot.engine ?? ''
    return source.connection.value?.engine ?? ''
  })
  const targetEngine = computed(() => target.connection.value?.engine ?? '')
  const crossEngine = computed(() => sourceEngine.value !== '' && targetEngine.value !== '' && sourceEngine.value !== targetEngine.value)
  const directionSets = computed(() => directionRuleSets(store.state.ruleSets, sourceEngine.value, targetEngine.value))
  const ruleSetNeeded = computed(() => syncKind.value === 'structure' && crossEngine.value)
  const usedRuleSet = computed(() =>
    ruleSetNeeded.value ? store.state.ruleSets.find((set) => set.id === chosenRuleSet.value) : undefined,
  )
  const ruleMissing = computed(() => ruleSetNeeded.value && !usedRuleSet.value)

  // The rule set follows the direction.
  watch([sourceEngine, targetEngine, () => store.state.ruleSets], () => {
    chosenRuleSet.value = fittingRuleSet(directionSets.value, chosenRuleSet.value)
  })

  // Readiness.
  const sourceReady = computed(() => {
    if (sourceKind.value === 'offline') return pkg.ready.value
    return source.connection.value !== undefined && source.known.value && source.error.value === null
  })
  const sameScopes = computed(
    () => sourceKind.value === 'online' && target.scope.value.connectionId !== '' && sameScope(source.scope.value, target.scope.value),
  )
  const targetReady = computed(
    () => target.connection.value !== undefined && target.known.value && target.error.value === null && !sameScopes.value,
  )
  const readyToCompare = computed(
    () =>
      sourceReady.value &&
      targetReady.value &&
      !target.reading.value &&
      !(sourceKind.value === 'online' && source.reading.value) &&
      (!ruleSetNeeded.value || usedRuleSet.value !== undefined),
  )

  const sourceText = computed(() => {
    const snapshot = comparedSnapshot.value
    if (snapshot) return scopeText(snapshot.connectionName, snapshot.database, snapshot.schema)
    if (sourceKind.value === 'online') return source.text.value
    const held = pkg.opened.value?.snapshot
    return held ? scopeText(held.connectionName, held.database, held.schema) : ''
  })

  // What the table choice and the confirmation show.
  const scopeRows = computed(() => {
    if (sourceKind.value === 'offline') {
      return (pkg.opened.value?.snapshot.tables ?? []).filter((table) => table.kind === 'table' && table.includeData)
    }
    return source.tables.value.filter((table) => table.kind === 'table')
  })
  const targetTableNames = computed(() => new Set(target.tables.value.filter((table) => table.kind === 'table').map((table) => table.name)))
  const sourceDetail = computed(() => {
    if (sourceKind.value === 'offline') return pkg.opened.value?.name ?? ''
    return '采集时间 ' + formatDateTime(comparedSnapshot.value?.createdAt)
  })

  return {
    chosenRuleSet,
    sourceEngine,
    targetEngine,
    crossEngine,
    directionSets,
    ruleSetNeeded,
    usedRuleSet,
    ruleMissing,
    sourceReady,
    sameScopes,
    targetReady,
    readyToCompare,
    sourceText,
    scopeRows,
    targetTableNames,
    sourceDetail,
  }
}
