// The dialogs over the rules page: deletion, conversion examples and the
// coverage of the built-in rules, with where focus goes when they close.
import { computed, nextTick, reactive, ref, watch } from 'vue'
import type { RuleMapping, RuleSet } from '@/api/records'
import { deleteRuleSet } from './rule-actions'
import { blankMapping, holdsOnlyBlankMapping, normalizeMapping, validateMapping, validateRuleSet } from './rule-sets'
import type { RuleDrafts } from './use-rule-drafts'
import type { EditorTab, RuleTabs } from './use-rule-tabs'

export function useRuleDialogs(page: RuleTabs, drafts: Pick<RuleDrafts, 'focusRow'>) {
  const { store, tabs, active, ruleSets, findSet, findTab, activeTab, directionOf, pageContext, expandGroup, groupLabelOf, openEdit, openCopy } = page
  const { focusRow } = drafts

  // Delete dialog.
  const deletion = reactive<{ set?: RuleSet; busy: boolean; error: string; open: boolean }>({ busy: false, error: '', open: false })
  function askDelete(set: RuleSet) {
    deletion.set = set
    deletion.error = ''
    deletion.busy = false
    deletion.open = true
  }
  async function confirmDelete() {
    const set = deletion.set
    if (!set || deletion.busy) return
    deletion.busy = true
    const message = await deleteRuleSet(pageContext, set)
    deletion.busy = false
    if (message === '') deletion.open = false
    else deletion.error = message
  }
  function deletionShow(value: boolean) {
    if (!deletion.busy) deletion.open = value
  }

  // Examples dialog.
  const examplesOpen = ref(false)
  const examplesSet = computed(() => (activeTab.value?.kind === 'detail' ? findSet(activeTab.value.ruleId) : undefined))
  let pendingLocate: { tabId: string; mappingId: string } | null = null
  watch([active, () => store.ui.page], () => (examplesOpen.value = false))

  function locateFromExamples(mappingId: string) {
    const tab = activeTab.value
    if (tab?.kind !== 'detail') return
    const mapping = findSet(tab.ruleId)?.mappings?.find((m) => m.id === mappingId)
    if (!mapping) return
    tab.located = mappingId
    expandGroup(tab.id, groupLabelOf(mapping))
    pendingLocate = { tabId: tab.id, mappingId }
    examplesOpen.value = false
  }
  async function examplesClosed() {
    const pending = pendingLocate
    pendingLocate = null
    if (!pending || active.value !== pending.tabId || store.ui.page !== 'rules') return
    await nextTick()
    focusRow(pending.tabId, pending.mappingId)
  }

  // Coverage dialog.
  const coverage = reactive({ open: false, builtInId: '', directionKey: '', ruleId: '', editorTabId: '', addError: '' })
  let pendingFocus: { tabId: string; mappingId: string } | null = null

  function openCoverage(set: RuleSet, editorTabId?: string) {
    const builtIn = ruleSets.value.find((s) => s.builtIn && s.sourceEngine === set.sourceEngine && s.targetEngine === set.targetEngine)
    if (!builtIn) return
    const editor =
      editorTabId ?? tabs.find((tab) => tab.kind === 'editor' && set.id !== '' && tab.draft.id === set.id)?.id ?? ''
    Object.assign(coverage, { builtInId: builtIn.id, directionKey: directionOf(set).key, ruleId: set.id, editorTabId: editor, addError: '' })
    pendingFocus = null
    coverage.open = true
  }

  const coverageEditor = computed(() => {
    const tab = coverage.editorTabId ? findTab(coverage.editorTabId) : undefined
    return tab?.kind === 'editor' ? tab : undefined
  })
  const coverageSet = computed(() => findSet(coverage.ruleId))
  const coverageProps = computed(() => {
    const editor = coverageEditor.value
    const set = coverageSet.value
    if (editor) {
      const stored = editor.draft.id ? findSet(editor.draft.id) : undefined
      return {
        mappings: editor.draft.mappings ?? [],
        savedMappings: stored ? (stored.mappings ?? []) : (editor.copiedMappings ?? []),
        policies: [],
        copyOnConfigure: false,
      }
    }
    return {
      mappings: set?.mappings ?? [],
      savedMappings: set?.mappings ?? [],
      policies: set?.commonTypePolicies ?? [],
      copyOnConfigure: !!set?.builtIn,
    }
  })

  function configureFromCoverage(request: { sourceType: string; mapping?: RuleMapping }) {
    const blank = blankMapping()
    const mapping: RuleMapping = request.mapping ? { ...normalizeMapping(request.mapping), id: blank.id } : { ...blank, sourceType: request.sourceType }
    if (request.mapping) {
      const message = validateMapping(mapping)
      if (message !== '') {
        coverage.addError = message
        return
      }
    }
    let editor: EditorTab | undefined
    if (!coverage.editorTabId) {
      const set = coverageSet.value
      if (!set) return
      editor = set.builtIn ? openCopy(set, false) : openEdit(set, false)
      coverage.editorTabId = editor.id
    } else {
      editor = coverageEditor.value
    }
    if (!editor || editor.saving) return
    const draft = editor.draft
    const existing = draft.mappings ?? []
    if (request.mapping) {
      const conflict = existing.findIndex(
        (other) =>
          validateMapping(other) === '' &&
          validateRuleSet({ name: draft.name || '-', sourceEngine: draft.sourceEngine, targetEngine: draft.targetEngine, mappings: [other, mapping] }) !==
            undefined,
      )
      if (conflict >= 0) {
        coverage.addError = `与草稿第 ${conflict + 1} 条映射冲突，请在规则表中调整。`
        return
      }
    }
    if (holdsOnlyBlankMapping(draft)) draft.mappings = [mapping]
    else existing.push(mapping)
    draft.mappings ??= existing
    coverage.addError = ''
    editor.error = ''
    active.value = editor.id
    expandGroup(editor.id, groupLabelOf(mapping))
    if (!request.mapping) {
      pendingFocus = { tabId: editor.id, mappingId: mapping.id }
      coverage.open = false
    }
  }

  async function coverageClosed() {
    const pending = pendingFocus
    pendingFocus = null
    if (!pending) return
    const tab = findTab(pending.tabId)
    if (tab?.kind !== 'editor' || active.value !== tab.id) return
    const n = (tab.draft.mappings ?? []).findIndex((m) => m.id === pending.mappingId) + 1
    if (n === 0) return
    await nextTick()
    document.getElementById(`rules-panel-${tab.id}`)?.querySelector<HTMLElement>(`[aria-label="映射 ${n} 目标类型"]`)?.focus()
  }

  return {
    deletion,
    askDelete,
    confirmDelete,
    deletionShow,
    examplesOpen,
    examplesSet,
    locateFromExamples,
    examplesClosed,
    coverage,
    openCoverage,
    coverageEditor,
    coverageSet,
    coverageProps,
    configureFromCoverage,
    coverageClosed,
  }
}
