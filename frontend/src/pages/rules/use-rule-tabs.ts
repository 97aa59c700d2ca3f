// The rules page's work tabs, the direction tree beside them, and the groups
// each tab shows collapsed.
import { computed, nextTick, reactive, ref, watch } from 'vue'
import { useDialog } from 'naive-ui'
import type { RuleMapping, RuleSet } from '@/api/records'
import type { WorkTab } from '@/components/work-tabs'
import { makeId } from '@/lib/values'
import { workspaceStore } from '@/store/workspace'
import { isSpecialMapping } from './matching'
import { type RulesPageContext } from './rule-actions'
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

export function useRuleTabs() {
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

  return {
    store,
    dialog,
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
    pageContext,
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
  }
}

export type RuleTabs = ReturnType<typeof useRuleTabs>
