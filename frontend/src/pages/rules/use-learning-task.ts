// The state of one learning task: its two samples, the comparison with the
// built-in rules, the user's decisions and the draft to save. The task provides
// it once; its parts inject it.
import { computed, onBeforeUnmount, ref, watch } from 'vue'
import { sharedState } from '../../composables/shared-state'
import { ClientError, errorMessage } from '@/api/client'
import type { RuleSet } from '@/api/records'
import { makeId } from '@/lib/values'
import { workspaceStore } from '@/store/workspace'
import {
  assessLearningPairs,
  carryDecisions,
  learnedMappings,
  pendingReason,
  type AssessedPair,
  type LearningCandidate,
  type LearningDecision,
  type LearningResult,
  type LearningSample,
  type ManualPair,
} from './learning'
import { groupMappings } from './matching'
import { uniqueRuleSetName, validateRuleSet } from './rule-sets'
import { learningSides, useLearningSides, type Side } from './use-learning-sides'

export interface LearningTaskProps {
  readonly sourceEngine: string
  readonly targetEngine: string
  readonly saving: boolean
  readonly saveError: string
}

/** What the task tells the page it sits in. */
export interface LearningTaskEvents {
  close(): void
  dirtyChange(dirty: boolean): void
  save(set: RuleSet): void
}

export type SamplePair = { source: LearningSample; target: LearningSample }

export function useLearningTask(props: LearningTaskProps, events: LearningTaskEvents) {
  const store = workspaceStore
  const touched = ref(false)
  const samplesSide = useLearningSides({ source: props.sourceEngine, target: props.targetEngine }, touched)
  const { sides, schemasOf, readLiveSample, packageSampleOf } = samplesSide

  const step = ref<'samples' | 'review'>('samples')
  const mode = ref<'online' | 'offline'>(store.state.connections.length > 0 ? 'online' : 'offline')
  const busy = ref(false)
  const error = ref('')
  const result = ref<LearningResult | undefined>()
  const samples = ref<SamplePair | undefined>()
  let signature = ''
  const decisions = ref<Record<string, LearningDecision>>({})
  const manualPairs = ref<ManualPair[]>([])
  const pickSource = ref<string | null>(null)
  const pickTarget = ref<string | null>(null)
  const unmatchedOpen = ref(false)
  const openEvidence = ref(new Set<string>())
  const closedGroups = ref(new Set<string>())
  const draftName = ref('')
  let generation = 0
  let controller: AbortController | undefined

  async function generate() {
    if (busy.value) return
    error.value = ''
    const online = mode.value === 'online'
    const haveBoth = online
      ? sides.source.connectionId !== '' && sides.target.connectionId !== ''
      : !!sides.source.packageSample && !!sides.target.packageSample
    if (!haveBoth) return void (error.value = '请选择两端的结构样本。')
    // A removed connection has no engine or schemas left; reading its sample names the side instead.
    const gone = (side: Side) => online && !store.state.connections.some((c) => c.id === sides[side].connectionId)
    const engineOf = (side: Side) =>
      online ? (store.state.connections.find((c) => c.id === sides[side].connectionId)?.engine ?? '') : sides[side].packageSample!.engine
    if (!gone('source') && !gone('target') && engineOf('source') === engineOf('target')) {
      return void (error.value = '请选择两个不同数据库类型的样本。')
    }
    const schemaChosen = (side: Side) => gone(side) || schemasOf(side).some((x) => x.name === sides[side].schema)
    if (online && (!schemaChosen('source') || !schemaChosen('target'))) {
      return void (error.value = '请选择两端的 Schema。')
    }
    const mine = ++generation
    const current = () => mine === generation
    controller?.abort()
    const abort = new AbortController()
    controller = abort
    busy.value = true
    for (const side of learningSides) Object.assign(sides[side], { completed: 0, total: 0 })
    try {
      let pair: SamplePair
      if (online) {
        const [source, target] = await Promise.all([readLiveSample('source', current, abort.signal), readLiveSample('target', current, abort.signal)])
        if (mine !== generation) return
        pair = { source, target }
      } else {
        pair = { source: packageSampleOf('source')!, target: packageSampleOf('target')! }
      }
      const nextSignature = JSON.stringify([mode.value, pair.source, pair.target])
      if (result.value && nextSignature === signature) {
        step.value = 'review'
        return
      }
      if (pair.source.tables.length === 0 || pair.target.tables.length === 0) throw new ClientError('两端样本都需要包含可比较的表结构。')
      const learned = await assessLearningPairs(pair, abort.signal)
      if (mine !== generation) return
      samples.value = pair
      signature = nextSignature
      draftName.value = uniqueRuleSetName(store.state.ruleSets, `${pair.source.engine} → ${pair.target.engine} 学习草稿`, pair.source.engine, pair.target.engine)
      manualPairs.value = []
      pickSource.value = null
      pickTarget.value = null
      unmatchedOpen.value = false
      openEvidence.value = new Set()
      closedGroups.value = new Set()
      result.value = learned
      decisions.value = carryDecisions(undefined, {}, learned)
      step.value = 'review'
    } catch (failure) {
      if (mine !== generation) return
      error.value = errorMessage(failure, '无法比较结构样本和内置规则，请重试。')
      abort.abort()
      generation++
      busy.value = false
    } finally {
      if (mine === generation) busy.value = false
      if (controller === abort) controller = undefined
    }
  }

  const ambiguous = computed(() => new Set([...(result.value?.ambiguousSource ?? []), ...(result.value?.ambiguousTarget ?? [])]))
  const entryOptions = (entries: LearningResult['unmatchedSource']) =>
    entries.filter((e) => !ambiguous.value.has(e.key)).map((e) => ({ label: `${e.table}.${e.column} · ${e.type}`, value: e.key }))

  async function addPair() {
    if (!result.value || !samples.value || !pickSource.value || !pickTarget.value || busy.value || props.saving) return
    const pairs = [...manualPairs.value, { source: pickSource.value, target: pickTarget.value }]
    const mine = ++generation
    controller?.abort()
    const abort = new AbortController()
    controller = abort
    busy.value = true
    error.value = ''
    try {
      const learned = await assessLearningPairs(samples.value, abort.signal, pairs)
      if (mine !== generation) return
      manualPairs.value = pairs
      pickSource.value = null
      pickTarget.value = null
      decisions.value = carryDecisions(result.value, decisions.value, learned)
      result.value = learned
    } catch (failure) {
      if (mine !== generation) return
      error.value = errorMessage(failure, '无法核对这组字段，请重试。')
    } finally {
      if (mine === generation) busy.value = false
      if (controller === abort) controller = undefined
    }
  }

  const candidates = computed(() => result.value?.candidates ?? [])
  const pending = (c: LearningCandidate) => pendingReason(c) !== ''
  const displayGroups = computed(() => {
    const ready = candidates.value.filter((c) => !pending(c))
    const [general, special] = groupMappings(ready, (c) => c.mapping)
    return [general, special, { label: '待确认', items: candidates.value.filter(pending) }].filter((g) => g.items.length > 0)
  })
  const pendingCount = computed(() => candidates.value.filter(pending).length)
  const chosenCount = computed(() => Object.values(decisions.value).filter((d) => d === 'rule').length)
  const anyReady = computed(() => candidates.value.some((c) => !pending(c)))

  function toggleGroup(label: string) {
    const next = new Set(closedGroups.value)
    if (next.has(label)) next.delete(label)
    else next.add(label)
    closedGroups.value = next
  }
  function toggleEvidence(key: string) {
    const next = new Set(openEvidence.value)
    if (next.has(key)) next.delete(key)
    else next.add(key)
    openEvidence.value = next
  }
  const evidenceLine = (e: AssessedPair) =>
    `${e.pair.source.table}.${e.pair.source.column} ${e.pair.source.type} → ${e.pair.target.table}.${e.pair.target.column} ${e.pair.target.type}`

  function save() {
    if (!result.value || !samples.value || chosenCount.value === 0 || busy.value || props.saving) return
    error.value = ''
    const { source, target } = samples.value
    const name = draftName.value.trim()
    const set: RuleSet = {
      id: makeId('rule'),
      name,
      sourceEngine: source.engine,
      targetEngine: target.engine,
      builtIn: false,
      sourceVersion: source.version,
      targetVersion: target.version,
      mode: [source.mode, target.mode].filter((m) => m !== '').join(' → '),
      description: `学习样本：${source.label} → ${target.label}`,
      mappings: learnedMappings(result.value, decisions.value, () => makeId('mapping')),
    }
    const problem = validateRuleSet(set)
    if (problem) return void (error.value = problem.message)
    if (uniqueRuleSetName(store.state.ruleSets, name, set.sourceEngine, set.targetEngine) !== name) {
      return void (error.value = '该方向已存在同名规则集。')
    }
    events.save(set)
  }

  function back() {
    error.value = ''
    step.value = 'samples'
  }

  function switchMode(value: 'online' | 'offline') {
    if (busy.value) return
    error.value = ''
    mode.value = value
  }

  const dirty = computed(
    () =>
      !!result.value ||
      busy.value ||
      touched.value ||
      learningSides.some((side) => !!sides[side].packageSample || sides[side].packageReading),
  )
  watch(dirty, (value) => events.dirtyChange(value), { flush: 'sync' })

  onBeforeUnmount(() => {
    generation++
    samplesSide.dropReadings()
    controller?.abort()
  })

  return {
    ...samplesSide,
    close: () => events.close(),
    step,
    mode,
    busy,
    error,
    result,
    samples,
    decisions,
    pickSource,
    pickTarget,
    unmatchedOpen,
    openEvidence,
    closedGroups,
    draftName,
    generate,
    entryOptions,
    addPair,
    candidates,
    pending,
    displayGroups,
    pendingCount,
    chosenCount,
    anyReady,
    toggleGroup,
    toggleEvidence,
    evidenceLine,
    save,
    back,
    switchMode,
  }
}

export type LearningTask = ReturnType<typeof useLearningTask>

const shared = sharedState<LearningTask>('learning-task')

/** Creates the task state and hands it to the parts below. */
export function provideLearningTask(props: LearningTaskProps, events: LearningTaskEvents): LearningTask {
  return shared.provide(useLearningTask(props, events))
}

export const injectLearningTask = shared.inject
