// The state of the rules page: its work tabs, the direction tree, the editor
// and import drafts, and the dialogs. The page provides it once; its parts
// inject it rather than passing each piece down.
import { computed, inject, nextTick, provide, reactive, ref, watch, type InjectionKey } from 'vue'
import { useDialog } from 'naive-ui'
import type { RuleMapping, RuleSet } from '@/api/records'
import type { WorkTab } from '@/components/work-tabs'
import { makeId } from '@/lib/values'
import { workspaceStore } from '@/store/workspace'
import { groupMappings, isSpecialMapping } from './matching'
import {
  deleteRuleSet,
  editorSet,
  exportRuleSet,
  importedSet,
  loadRuleFile,
  saveRuleSetFromTab,
  type RulesPageContext,
} from './rule-actions'
import { blankMapping, holdsOnlyBlankMapping, normalizeMapping, validateMapping, validateRuleSet } from './rule-sets'
import {
  activeAfterRemoval,
  clampTreeWidth,
  copyDraft,
  directionKey,
  directionTree,
  directions,
  draftSignature,
  editDraft,
  newDraft,
  treeWidthLimits,
  visibleMappings,
  visiblePolicies,
  type Direction,
  type EditorDraft,
} from './rules-page'

export interface LibraryTab {
  kind: 'library'
  id: 'library'
}
export interface DetailTab {
  kind: 'detail'
  id: string
  ruleId: string
  filter: string
  located: string
}
export interface EditorTab extends EditorDraft {
  kind: 'editor'
  id: string
  baseline: string
  error: string
  saving: boolean
}
export interface ImportTab {
  kind: 'import'
  id: string
  title: '导入 JSON'
  draft?: RuleSet
  error: string
  fileName: string
  nameInFile: string
  busy: boolean
  revision: number
  saving: boolean
}
export interface LearnTab {
  kind: 'learn'
  id: string
  title: '从两库学习'
  sourceEngine: string
  targetEngine: string
  dirty: boolean
  error: string
  saving: boolean
}
export type Tab = LibraryTab | DetailTab | EditorTab | ImportTab | LearnTab

export function useRulesPage() {
  const store = workspaceStore
  const dialog = useDialog()


  const tabs = reactive<Tab[]>([{ kind: 'library', id: 'library' }])
  const active = ref('library')
  const selected = ref(directions[0].key)
  const expanded = reactive(new Set<string>([directions[0].key]))
  const treeWidth = ref<number>(treeWidthLimits.initial)
  const feedback = reactive({ text: '', error: false })
  const collapsed = reactive<Record<string, Set<string>>>({})

  const ruleSets = computed(() => store.state.ruleSets)
  const tree = computed(() => directionTree(ruleSets.value))
  const findSet = (id: string) => ruleSets.value.find((set) => set.id === id)
  const findTab = (id: string) => tabs.find((tab) => tab.id === id)
  const activeTab = computed(() => findTab(active.value))
  const selectedNode = computed(() => tree.value.find((node) => node.key === selected.value) ?? tree.value[0])

  function tabLabel(tab: Tab): string {
    switch (tab.kind) {
      case 'library':
        return '规则库'
      case 'detail':
        return findSet(tab.ruleId)?.name ?? ''
      default:
        return tab.title
    }
  }
  const stripTabs = computed<WorkTab[]>(() => tabs.map((tab) => ({ id: tab.id, label: tabLabel(tab), closable: tab.kind !== 'library' })))

  function focusActive() {
    void nextTick(() => document.getElementById(`rules-tab-${active.value}`)?.focus())
  }

  function directionOf(engines: { sourceEngine: string; targetEngine: string }): Direction {
    return { key: directionKey(engines.sourceEngine, engines.targetEngine), sourceEngine: engines.sourceEngine, targetEngine: engines.targetEngine }
  }

  /** The direction "新建规则集" and "从两库学习" work in. */
  const currentDirection = computed<Direction>(() => {
    const tab = activeTab.value
    if (tab?.kind === 'learn') return directionOf(tab)
    if (tab?.kind === 'detail') {
      const set = findSet(tab.ruleId)
      if (set) return directionOf(set)
    }
    if ((tab?.kind === 'editor' || tab?.kind === 'import') && tab.draft) return directionOf(tab.draft)
    return selectedNode.value
  })

  function selectDirection(key: string) {
    selected.value = key
    expanded.add(key)
  }

  function showLibrary(sourceEngine: string, targetEngine: string) {
    selectDirection(directionKey(sourceEngine, targetEngine))
    active.value = 'library'
    focusActive()
  }

  function openDetail(ruleId: string, activate = true) {
    const id = `detail-${ruleId}`
    if (!findTab(id)) tabs.push({ kind: 'detail', id, ruleId, filter: '', located: '' })
    if (!activate) return
    const set = findSet(ruleId)
    if (set) selectDirection(directionOf(set).key)
    active.value = id
    focusActive()
  }

  function removeTab(id: string) {
    const index = tabs.findIndex((tab) => tab.id === id)
    if (index < 0 || index === 0) return
    const [tab] = tabs.splice(index, 1)
    if (tab.kind === 'import') tab.revision++
    delete collapsed[id]
    if (active.value === id) active.value = activeAfterRemoval(tabs, index, 'library')
  }

  function closeDetail(ruleId: string): boolean {
    const id = `detail-${ruleId}`
    const wasActive = active.value === id || closedActiveDetail === ruleId
    closedActiveDetail = ''
    removeTab(id)
    return wasActive
  }

  const pageContext: RulesPageContext = {
    store,
    feedback,
    activeTabId: () => active.value,
    openDetail,
    closeTab: removeTab,
    closeDetail,
    showLibrary,
  }

  function isDirty(tab: Tab): boolean {
    switch (tab.kind) {
      case 'editor':
        return draftSignature(tab.draft) !== tab.baseline
      case 'import':
        return tab.busy || !!tab.draft
      case 'learn':
        return tab.dirty
      default:
        return false
    }
  }

  let confirming = false

  function requestClose(id: string) {
    const tab = findTab(id)
    if (!tab || tab.kind === 'library' || confirming || ('saving' in tab && tab.saving)) return
    if (!isDirty(tab)) {
      removeTab(id)
      focusActive()
      return
    }
    confirming = true
    dialog.warning({
      title: '放弃未保存的修改？',
      content: '此草稿中的内容尚未保存。',
      positiveText: '放弃修改',
      negativeText: '继续编辑',
      onPositiveClick: () => removeTab(id),
      onAfterLeave: () => {
        confirming = false
        focusActive()
      },
    })
  }

  // A set gone from the store (deleted here or elsewhere, or after a reload) takes its detail tab along.
  // The store's change is seen before a deletion here goes on to close the tab itself, so which
  // active detail tab went this way is remembered for it.
  let closedActiveDetail = ''
  watch(ruleSets, (sets) => {
    for (const tab of [...tabs]) {
      if (tab.kind !== 'detail' || sets.some((set) => set.id === tab.ruleId)) continue
      if (active.value === tab.id) closedActiveDetail = tab.ruleId
      removeTab(tab.id)
    }
  })

  // Collapsed groups, per tab.
  const isCollapsed = (tabId: string, label: string) => collapsed[tabId]?.has(label) ?? false
  function toggleGroup(tabId: string, label: string) {
    const set = (collapsed[tabId] ??= new Set())
    if (set.has(label)) set.delete(label)
    else set.add(label)
  }
  function expandGroup(tabId: string, label: string) {
    collapsed[tabId]?.delete(label)
  }
  const groupLabelOf = (mapping: Pick<RuleMapping, 'sourceType' | 'table' | 'column'>) => (isSpecialMapping(mapping) ? '特殊规则' : '通用规则')

  // Toolbar actions.
  function addTab<T extends Tab>(tab: T, activate = true): T {
    tabs.push(tab)
    if (activate) {
      active.value = tab.id
      focusActive()
    }
    return findTab(tab.id) as T
  }

  function openEditor(draft: EditorDraft, activate = true): EditorTab {
    return addTab<EditorTab>(
      { kind: 'editor', id: makeId('editor'), ...draft, baseline: draftSignature(draft.draft), error: '', saving: false },
      activate,
    )
  }

  const openNewEditor = () => openEditor(newDraft(ruleSets.value, currentDirection.value))

  function openEdit(set: RuleSet, activate = true): EditorTab {
    const open = tabs.find((tab): tab is EditorTab => tab.kind === 'editor' && !!tab.previousRule && tab.draft.id === set.id)
    if (open) {
      if (activate) {
        active.value = open.id
        focusActive()
      }
      return open
    }
    return openEditor(editDraft(set), activate)
  }

  const openCopy = (set: RuleSet, activate = true) => openEditor(copyDraft(ruleSets.value, set), activate)

  function openImport() {
    addTab<ImportTab>({ kind: 'import', id: makeId('import'), title: '导入 JSON', error: '', fileName: '', nameInFile: '', busy: false, revision: 0, saving: false })
  }

  function openLearn() {
    const { sourceEngine, targetEngine } = currentDirection.value
    addTab<LearnTab>({ kind: 'learn', id: makeId('learn'), title: '从两库学习', sourceEngine, targetEngine, dirty: false, error: '', saving: false })
  }

  // Tree and splitter.
  function toggleDirection(key: string) {
    if (expanded.has(key)) expanded.delete(key)
    else expanded.add(key)
  }
  const openDirection = (node: Direction) => showLibrary(node.sourceEngine, node.targetEngine)
  const markedSetId = computed(() => {
    const tab = activeTab.value
    if (tab?.kind === 'detail') return tab.ruleId
    if (tab?.kind === 'editor') return tab.draft.id
    return ''
  })

  function splitterKey(event: KeyboardEvent) {
    const step = event.key === 'ArrowLeft' ? -10 : event.key === 'ArrowRight' ? 10 : 0
    if (step === 0) return
    event.preventDefault()
    treeWidth.value = clampTreeWidth(treeWidth.value + step)
  }
  function splitterDrag(event: PointerEvent) {
    const startX = event.clientX
    const startWidth = treeWidth.value
    const target = event.currentTarget as HTMLElement
    target.setPointerCapture?.(event.pointerId)
    const move = (e: PointerEvent) => (treeWidth.value = clampTreeWidth(startWidth + e.clientX - startX))
    const up = () => {
      target.removeEventListener('pointermove', move)
      target.removeEventListener('pointerup', up)
    }
    target.addEventListener('pointermove', move)
    target.addEventListener('pointerup', up)
  }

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
    store,
    tabs,
    active,
    selected,
    expanded,
    treeWidth,
    feedback,
    collapsed,
    ruleSets,
    tree,
    findSet,
    findTab,
    activeTab,
    selectedNode,
    tabLabel,
    stripTabs,
    focusActive,
    directionOf,
    currentDirection,
    selectDirection,
    showLibrary,
    openDetail,
    removeTab,
    closeDetail,
    isDirty,
    requestClose,
    isCollapsed,
    toggleGroup,
    expandGroup,
    groupLabelOf,
    addTab,
    openEditor,
    openNewEditor,
    openEdit,
    openCopy,
    openImport,
    openLearn,
    toggleDirection,
    openDirection,
    markedSetId,
    splitterKey,
    splitterDrag,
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

export type RulesPage = ReturnType<typeof useRulesPage>

const rulesPageKey: InjectionKey<RulesPage> = Symbol('rules-page')

/** Creates the page state and hands it to the parts below. */
export function provideRulesPage(): RulesPage {
  const page = useRulesPage()
  provide(rulesPageKey, page)
  return page
}

export function injectRulesPage(): RulesPage {
  const page = inject(rulesPageKey)
  if (!page) throw new Error('a rules page part outside the rules page')
  return page
}
