// What the rule set tabs do: the detail's search and export, the editor's
// rows and saving, the import of a file and the saving of a learned set.
import { nextTick, reactive, ref } from 'vue'
import type { RuleMapping, RuleSet } from '@/api/records'
import { groupMappings } from './matching'
import { editorSet, exportRuleSet, importedSet, loadRuleFile, saveRuleSetFromTab } from './rule-actions'
import { blankMapping, validateRuleSet } from './rule-sets'
import { visibleMappings, visiblePolicies } from './rules-page'
import type { DetailTab, EditorTab, ImportTab, LearnTab, RuleTabs } from './use-rule-tabs'

export function useRuleDrafts(page: RuleTabs) {
  const { feedback, ruleSets, findTab, pageContext, expandGroup, groupLabelOf } = page

  // Detail tabs.
  type DetailItem = { kind: 'mapping'; mapping: RuleMapping } | { kind: 'policy'; policy: NonNullable<RuleSet['commonTypePolicies']>[number] }

  function detailGroups(tab: DetailTab, set: RuleSet) {
    const [general, special] = groupMappings(visibleMappings(set, tab.filter, tab.located), (m) => m)
    const policies = visiblePolicies(set, tab.filter)
    const items = (mappings: RuleMapping[]): DetailItem[] => mappings.map((mapping) => ({ kind: 'mapping', mapping }))
    return [
      { label: general.label, items: [...items(general.items), ...policies.map((policy): DetailItem => ({ kind: 'policy', policy }))] },
      { label: special.label, items: items(special.items) },
    ].filter((group) => group.items.length > 0)
  }

  const targetWithFixed = (m: RuleMapping) => (m.fixedParameters ? `${m.targetType}(${m.fixedParameters})` : m.targetType)

  function setFilter(tab: DetailTab, value: string) {
    tab.filter = value
    tab.located = ''
  }

  const exporting = reactive(new Set<string>())
  async function exportSet(set: RuleSet) {
    if (exporting.has(set.id)) return
    exporting.add(set.id)
    try {
      await exportRuleSet(feedback, set)
    } finally {
      exporting.delete(set.id)
    }
  }

  // Editor tabs.
  const rowSnapshot = ref<{ tabId: string; mappingId: string; mapping: Pick<RuleMapping, 'sourceType' | 'table' | 'column'> } | null>(null)

  function editorGroups(tab: EditorTab | ImportTab) {
    const mappings = tab.draft?.mappings ?? []
    const snap = rowSnapshot.value
    const entries = mappings.map((mapping, index) => ({ mapping, n: index + 1 }))
    return groupMappings(entries, (entry) =>
      snap && snap.tabId === tab.id && snap.mappingId === entry.mapping.id ? snap.mapping : entry.mapping,
    ).filter((group) => group.items.length > 0)
  }

  const editorTab = (tabId: string) => {
    const tab = findTab(tabId)
    return tab?.kind === 'editor' ? tab : undefined
  }

  function rowFocusIn(tabId: string, mappingId: string) {
    if (rowSnapshot.value?.tabId === tabId && rowSnapshot.value.mappingId === mappingId) return
    const mapping = editorTab(tabId)?.draft.mappings?.find((m) => m.id === mappingId)
    if (!mapping) return
    rowSnapshot.value = { tabId, mappingId, mapping: { sourceType: mapping.sourceType, table: mapping.table, column: mapping.column } }
  }
  function rowFocusOut(event: FocusEvent, tabId: string, mappingId: string) {
    const row = event.currentTarget as HTMLElement
    if (row.contains(event.relatedTarget as Node | null)) return
    if (rowSnapshot.value?.tabId === tabId && rowSnapshot.value.mappingId === mappingId) rowSnapshot.value = null
  }

  function touch(tab: EditorTab) {
    if (tab.error !== '') tab.error = ''
  }
  function touchTab(tabId: string) {
    const tab = editorTab(tabId)
    if (tab) touch(tab)
  }
  function removeRow(tabId: string, mappingId: string) {
    const tab = editorTab(tabId)
    const index = tab?.draft.mappings?.findIndex((m) => m.id === mappingId) ?? -1
    if (tab && index >= 0) removeMapping(tab, index)
  }

  function addMapping(tab: EditorTab) {
    const mapping = blankMapping()
    ;(tab.draft.mappings ??= []).push(mapping)
    expandGroup(tab.id, groupLabelOf(mapping))
    touch(tab)
  }

  function removeMapping(tab: EditorTab, index: number) {
    tab.draft.mappings?.splice(index, 1)
    touch(tab)
  }


  /** The rows an error names, when it is the draft's current validation message. */
  function errorRows(tab: EditorTab | ImportTab): number[] {
    if (!tab.draft || tab.error === '') return []
    const problem = validateRuleSet(tab.draft)
    return problem && problem.message === tab.error ? problem.rows : []
  }

  async function locateRow(tab: EditorTab | ImportTab, row: number) {
    const mapping = tab.draft?.mappings?.[row - 1]
    if (!mapping) return
    rowSnapshot.value = null
    expandGroup(tab.id, groupLabelOf(mapping))
    await nextTick()
    focusRow(tab.id, mapping.id)
  }

  function focusRow(tabId: string, mappingId: string) {
    const panel = document.getElementById(`rules-panel-${tabId}`)
    const row = panel?.querySelector<HTMLElement>(`[data-mapping-id="${CSS.escape(mappingId)}"]`)
    row?.scrollIntoView?.({ block: 'nearest' })
    row?.focus()
  }

  async function saveEditor(tab: EditorTab) {
    if (tab.saving) return
    const set = editorSet(tab.draft, ruleSets.value)
    if (typeof set === 'string') {
      tab.error = set
      return
    }
    await saveRuleSetFromTab(pageContext, tab, set, '已保存', tab.previousRule)
  }

  // Import tabs.
  const fileInputs = new Map<string, HTMLInputElement>()
  function pickFile(tab: ImportTab) {
    fileInputs.get(tab.id)?.click()
  }
  function fileChosen(tab: ImportTab, event: Event) {
    void loadRuleFile(findTab(tab.id) as ImportTab, event.target as HTMLInputElement, ruleSets.value)
  }
  function renameImport(tab: ImportTab, value: string) {
    if (!tab.draft) return
    tab.draft.name = value
    tab.error = ''
  }
  const importBlocked = (tab: ImportTab) => !tab.draft || tab.busy || errorRows(tab).length > 0

  async function saveImport(tab: ImportTab) {
    if (!tab.draft || tab.busy || tab.saving) return
    const set = importedSet(tab.draft, ruleSets.value)
    if (typeof set === 'string') {
      tab.error = set
      return
    }
    await saveRuleSetFromTab(pageContext, tab, set, '已导入')
  }

  // Learn tabs.
  function saveLearned(tab: LearnTab, set: RuleSet) {
    void saveRuleSetFromTab(pageContext, tab, set, '已保存学习草稿')
  }

  return {
    detailGroups,
    targetWithFixed,
    setFilter,
    exporting,
    exportSet,
    rowSnapshot,
    editorGroups,
    editorTab,
    rowFocusIn,
    rowFocusOut,
    touch,
    touchTab,
    removeRow,
    addMapping,
    removeMapping,
    errorRows,
    locateRow,
    focusRow,
    saveEditor,
    fileInputs,
    pickFile,
    fileChosen,
    renameImport,
    importBlocked,
    saveImport,
    saveLearned,
  }
}

export type RuleDrafts = ReturnType<typeof useRuleDrafts>
