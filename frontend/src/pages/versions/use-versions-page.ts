// The state of the versions page: the object tree and its per-node reads, the
// chosen object's views and row pages, the context menu, the notice and the
// package drafts. The page provides it once; its parts inject it.
import { computed, nextTick, onBeforeUnmount, onMounted, reactive, ref, toRaw, watch } from 'vue'
import { sharedState } from '../../composables/shared-state'
import { useDialog, type VirtualListInst } from 'naive-ui'
import { ClientError, errorMessage } from '@/api/client'
import { fetchTableRows } from '@/api/endpoints'
import type { Connection, DbTable, Row } from '@/api/records'
import type { WorkTab } from '@/components/work-tabs'
import { saveJsonFile } from '@/files/save-file'
import { makeId } from '@/lib/values'
import { workspaceStore } from '@/store/workspace'
import { tableDefinition } from './definition'
import { clampPaneWidth, draftLabel, filterRows, paneWidth, type Draft, type DraftKind } from './drafts'
import { clampToWindow, closesMenu, menuItems, menuKeyTarget, opensMenu, type MenuItem } from './menu'
import {
  ancestorIds,
  buildTree,
  hasMenu,
  indexTree,
  isGroup,
  isObject,
  kindLabels,
  nodeConnectionId,
  overviewItems,
  searchTree,
  visibleRows,
  type TreeNode,
  type TreeRow,
} from './tree'


export type DetailView = 'structure' | 'data' | 'definition'

interface NodeState {
  loaded: boolean
  loading: boolean
  error: string
  /** The table or view as read in full. */
  table?: DbTable
}

const pageSize = 10

const noticeMs = 4_200

const copiedMs = 1_400

interface OpenMenu {
  node: TreeNode
  anchor: HTMLElement | null
  x: number
  y: number
}

export type RowItem = TreeRow & { key: string }

export function useVersionsPage() {
  const store = workspaceStore
  const state = store.state
  const dialog = useDialog()

  // Per-node states, kept while the page is hidden.
  const nodeStates = reactive(new Map<string, NodeState>())
  const expanded = reactive(new Set<string>())
  const selectedId = ref('')
  const search = ref('')
  const width = ref(paneWidth.initial)
  const activeTab = ref('objects')
  const view = ref<DetailView>('structure')
  const dataFilter = ref('')
  const page = ref(1)
  const retry = ref(0)
  const rowsState = reactive({ rows: [] as Row[], more: false, error: '', reading: false })
  const notice = ref<{ text: string; error: boolean } | null>(null)
  const copied = ref(false)
  const drafts = ref<Draft[]>([])

  const menu = ref<OpenMenu | null>(null)
  const menuElement = ref<HTMLElement | null>(null)
  const pageElement = ref<HTMLElement | null>(null)
  const treeList = ref<VirtualListInst | null>(null)

  const tree = computed(() => buildTree(state.connections, store.catalog))
  const index = computed(() => indexTree(tree.value))
  const searching = computed(() => search.value.trim() !== '')
  const kept = computed(() => searchTree(tree.value, search.value))
  const rows = computed<RowItem[]>(() =>
    visibleRows(kept.value, expanded, searching.value).map((row) => ({ ...row, key: row.node.id })),
  )
  const selected = computed(() => index.value.get(selectedId.value)?.node)
  const selectedState = computed(() => (selected.value ? nodeStates.get(selected.value.id) : undefined))

  const stateOf = (node: TreeNode) => nodeStates.get(node.id)
  const loadedOf = (node: TreeNode) => stateOf(node)?.loaded === true

  function connectionRecord(id: string): Connection | undefined {
    const found = state.connections.find((c) => c.id === id)
    return found ? toRaw(found) : undefined
  }

  /** The table of an object node as far as it was read. */
  function detailOf(node: TreeNode): DbTable | undefined {
    return stateOf(node)?.table ?? node.table
  }

  // A connection that leaves the store or is saved again takes its per-node states along.
  let knownRecords = new Map<string, Connection>()
  watch(
    () => state.connections.map((c) => toRaw(c)),
    (list) => {
      const next = new Map(list.map((c) => [c.id, c]))
      for (const [id, record] of knownRecords) {
        if (next.get(id) === record) continue
        for (const key of [...nodeStates.keys()]) if (nodeConnectionId(key) === id) nodeStates.delete(key)
      }
      knownRecords = next
    },
    { immediate: true },
  )

  async function loadNode(node: TreeNode): Promise<void> {
    if (isGroup(node.kind)) return
    if (node.kind === 'connection' && node.children.length > 0) return
    const known = stateOf(node)
    if (known?.loaded || known?.loading) return
    const connectionId = node.connection.id
    const record = connectionRecord(connectionId)
    const entry = reactive<NodeState>({ loaded: false, loading: true, error: '' })
    nodeStates.set(node.id, entry)
    try {
      if (isObject(node.kind)) {
        if (!node.database || node.schema === undefined) throw new ClientError('缺少表的数据库范围。')
        const table = await store.hydrateTable({ connectionId, database: node.database, schema: node.schema }, node.label)
        if (connectionRecord(connectionId) !== record) return
        entry.table = table
      } else {
        await store.hydrateCatalog(connectionId, node.database, node.schema)
        if (connectionRecord(connectionId) !== record) return
      }
      entry.loaded = true
    } catch (error) {
      if (connectionRecord(connectionId) !== record) return
      entry.error = errorMessage(error, '无法读取数据库对象。')
    } finally {
      entry.loading = false
    }
  }

  function reload(node: TreeNode): void {
    nodeStates.delete(node.id)
    void loadNode(node)
  }

  function choose(node: TreeNode): void {
    if (node.id === selectedId.value) return
    selectedId.value = node.id
    view.value = node.kind === 'view' ? 'definition' : 'structure'
    dataFilter.value = ''
    page.value = 1
  }

  function select(node: TreeNode, reveal = false): void {
    activeTab.value = 'objects'
    choose(node)
    void loadNode(node)
    if (!reveal) return
    for (const id of ancestorIds(index.value, node.id)) expanded.add(id)
    void nextTick(() => treeList.value?.scrollTo({ key: node.id }))
  }

  function toggle(node: TreeNode): void {
    if (searching.value) return
    if (expanded.has(node.id)) {
      expanded.delete(node.id)
      return
    }
    expanded.add(node.id)
    void loadNode(node)
  }

  // Nothing selected (at start, or the node is gone): the first connection.
  watch(
    [selected, tree],
    () => {
      if (selected.value || tree.value.length === 0) return
      const first = tree.value[0]!
      choose(first)
      expanded.add(first.id)
      void loadNode(first)
    },
    { immediate: true },
  )

  // Pane width.
  function pageWidth(): number {
    return pageElement.value?.clientWidth ?? window.innerWidth
  }

  function setWidth(value: number): void {
    width.value = clampPaneWidth(value, pageWidth())
  }

  function separatorKey(event: KeyboardEvent): void {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return
    event.preventDefault()
    setWidth(width.value + (event.key === 'ArrowLeft' ? -paneWidth.step : paneWidth.step))
  }

  function startDrag(event: PointerEvent): void {
    const handle = event.currentTarget as HTMLElement
    const startX = event.clientX
    const startWidth = width.value
    handle.setPointerCapture?.(event.pointerId)
    const move = (e: PointerEvent) => setWidth(startWidth + e.clientX - startX)
    const end = () => {
      handle.removeEventListener('pointermove', move)
      handle.removeEventListener('pointerup', end)
      handle.removeEventListener('pointercancel', end)
    }
    handle.addEventListener('pointermove', move)
    handle.addEventListener('pointerup', end)
    handle.addEventListener('pointercancel', end)
  }

  const onResize = () => setWidth(width.value)

  // Details.
  const selectedTable = computed(() => (selected.value && isObject(selected.value.kind) ? detailOf(selected.value) : undefined))
  const detailColumns = computed(() => selectedTable.value?.columns ?? [])
  const detailIndexes = computed(() => (selectedTable.value?.indexes ?? []).filter((i) => !i.primary))
  const primaryKeys = computed(() => detailColumns.value.filter((c) => c.primaryKey).map((c) => c.name))
  const definition = computed(() =>
    selected.value && selectedTable.value ? tableDefinition(selectedTable.value, selected.value.connection.engine) : '',
  )
  const views = computed<DetailView[]>(() => (selected.value?.kind === 'view' ? ['definition'] : ['structure', 'data', 'definition']))
  const viewLabels: Record<DetailView, string> = { structure: '结构', data: '数据', definition: '定义' }

  const subtitle = computed(() => {
    const node = selected.value
    if (!node) return ''
    const comment = node.table?.comment || detailOf(node)?.comment || ''
    const parts = comment ? [comment, kindLabels[node.kind]] : [kindLabels[node.kind]]
    parts.push(node.connection.engine)
    return parts.join(' · ')
  })

  const overview = computed(() => (selected.value && !isObject(selected.value.kind) ? overviewItems(tree.value, selected.value) : []))

  function countText(node: TreeNode): string {
    if (node.kind === 'database') {
      if (!loadedOf(node)) return '—'
      const entry = store.catalog(node.connection.id).find((d) => d.name === node.database)
      return String(entry?.schemas?.length ?? 0)
    }
    const columns = detailOf(node)?.columns ?? []
    return columns.length > 0 ? String(columns.length) : '—'
  }

  // Row pages.
  let rowsCounter = 0
  watch(
    [selectedId, () => (selected.value ? connectionRecord(selected.value.connection.id) : undefined), view, page, retry],
    async () => {
      const mine = ++rowsCounter
      rowsState.rows = []
      rowsState.more = false
      rowsState.error = ''
      rowsState.reading = false
      const node = selected.value
      if (view.value !== 'data' || !node || node.kind !== 'table' || !node.database || node.schema === undefined) return
      rowsState.reading = true
      const scope = { connectionId: node.connection.id, database: node.database, schema: node.schema }
      const outcome = await fetchTableRows(scope, node.label, pageSize, (page.value - 1) * pageSize)
      if (mine !== rowsCounter) return
      rowsState.reading = false
      if (outcome.ok) {
        rowsState.rows = outcome.value.rows ?? []
        rowsState.more = outcome.value.more
      } else {
        rowsState.error = errorMessage(outcome.error, '无法读取该表数据。')
      }
    },
  )

  const shownRows = computed(() => {
    const chosen = new Set(filterRows(rowsState.rows, dataFilter.value))
    return rowsState.rows.map((row, n) => ({ row, number: (page.value - 1) * pageSize + n + 1 })).filter((entry) => chosen.has(entry.row))
  })
  const gridColumns = computed(() => {
    if (detailColumns.value.length > 0) return detailColumns.value.map((c) => ({ name: c.name, key: c.primaryKey === true }))
    const names = new Set<string>()
    for (const row of rowsState.rows) for (const name of Object.keys(row)) names.add(name)
    return [...names].map((name) => ({ name, key: false }))
  })

  async function exportPage(): Promise<void> {
    const node = selected.value
    if (!node) return
    try {
      await saveJsonFile(node.label, shownRows.value.map((entry) => entry.row))
    } catch {
      showNotice('无法导出数据。', true)
    }
  }

  let copiedTimer: ReturnType<typeof setTimeout> | undefined
  async function copyDefinition(): Promise<void> {
    try {
      await navigator.clipboard.writeText(definition.value)
      copied.value = true
      clearTimeout(copiedTimer)
      copiedTimer = setTimeout(() => (copied.value = false), copiedMs)
    } catch {
      showNotice('无法访问剪贴板，可选中定义并复制。', true)
    }
  }

  // Notice.
  let noticeTimer: ReturnType<typeof setTimeout> | undefined
  function showNotice(text: string, error: boolean): void {
    // A newer notice replaces this one and restarts the clock.
    notice.value = { text, error }
    clearTimeout(noticeTimer)
    noticeTimer = setTimeout(() => (notice.value = null), noticeMs)
  }

  // Context menu.
  const openItems = computed<MenuItem[]>(() => (menu.value ? menuItems(menu.value.node.kind) : []))

  function nodeButton(id: string): HTMLElement | null {
    return pageElement.value?.querySelector<HTMLElement>(`[data-node-id="${CSS.escape(id)}"]`) ?? null
  }

  async function openMenu(node: TreeNode, x: number, y: number, anchor: HTMLElement | null): Promise<void> {
    if (!hasMenu(node)) return
    menu.value = { node, anchor, x, y }
    await nextTick()
    const element = menuElement.value
    if (!element || !menu.value) return
    menu.value.x = clampToWindow(x, element.offsetWidth, window.innerWidth)
    menu.value.y = clampToWindow(y, element.offsetHeight, window.innerHeight)
    element.querySelector<HTMLElement>('[role="menuitem"]')?.focus()
  }

  function pointerMenu(event: MouseEvent, node: TreeNode): void {
    if (!hasMenu(node)) return
    event.preventDefault()
    void openMenu(node, event.clientX, event.clientY, event.currentTarget as HTMLElement)
  }

  function nodeKey(event: KeyboardEvent, node: TreeNode): void {
    if (!opensMenu(event) || !hasMenu(node)) return
    event.preventDefault()
    const anchor = event.currentTarget as HTMLElement
    const box = anchor.getBoundingClientRect()
    void openMenu(node, box.left, box.bottom, anchor)
  }

  function closeMenu(returnFocus: boolean): void {
    const open = menu.value
    menu.value = null
    if (returnFocus && open) (nodeButton(open.node.id) ?? open.anchor)?.focus()
  }

  function menuKey(event: KeyboardEvent): void {
    if (closesMenu(event.key)) {
      event.preventDefault()
      closeMenu(true)
      return
    }
    const items = [...(menuElement.value?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])]
    const current = items.indexOf(document.activeElement as HTMLElement)
    const target = menuKeyTarget(event.key, current, items.length)
    if (target === null) return
    event.preventDefault()
    items[target]?.focus()
  }

  function runMenu(item: MenuItem): void {
    const open = menu.value
    if (!open) return
    closeMenu(false)
    if (item.action === 'edit') store.openConnectionDialog(open.node.connection.id)
    else void openDraft(open.node, item.action)
  }

  function pointerDown(event: PointerEvent): void {
    if (menu.value && !menuElement.value?.contains(event.target as Node)) closeMenu(false)
  }

  watch(activeTab, () => closeMenu(false))

  onMounted(() => {
    document.addEventListener('pointerdown', pointerDown, true)
    window.addEventListener('resize', onResize)
  })
  onBeforeUnmount(() => {
    document.removeEventListener('pointerdown', pointerDown, true)
    window.removeEventListener('resize', onResize)
    clearTimeout(noticeTimer)
    clearTimeout(copiedTimer)
  })

  // Drafts and tabs.
  const tabs = computed<WorkTab[]>(() => [
    { id: 'objects', label: '对象详情', closable: false },
    ...drafts.value.map((d) => ({ id: d.id, label: d.label, closable: true })),
  ])

  function firstSchema(connectionId: string, database: string): string | undefined {
    return store.catalog(connectionId).find((d) => d.name === database)?.schemas?.[0]?.name
  }

  async function focusTab(id: string): Promise<void> {
    await nextTick()
    document.getElementById(`versions-tab-${id}`)?.focus()
  }

  async function openDraft(node: TreeNode, kind: DraftKind): Promise<void> {
    const database = node.database
    if (database === undefined) return
    const connectionId = node.connection.id
    let schema = node.schema ?? firstSchema(connectionId, database)
    if (schema === undefined) {
      try {
        await store.hydrateCatalog(connectionId, database)
      } catch (error) {
        showNotice(errorMessage(error, '无法读取导出范围。'), true)
        return
      }
      schema = firstSchema(connectionId, database)
    }
    if (schema === undefined) {
      showNotice('当前数据库没有可导出的 Schema。', true)
      return
    }
    const draft: Draft = {
      id: makeId('draft'),
      label: draftLabel(kind, node.label, drafts.value.map((d) => d.label)),
      kind,
      dirty: false,
      saving: false,
      origin: { connectionId, database, schema, kind: node.kind, name: node.label },
    }
    drafts.value.push(draft)
    activeTab.value = draft.id
    await focusTab(draft.id)
  }

  function removeDraft(id: string): void {
    const at = drafts.value.findIndex((d) => d.id === id)
    if (at < 0) return
    drafts.value.splice(at, 1)
    if (activeTab.value === id) activeTab.value = at > 0 ? drafts.value[at - 1]!.id : 'objects'
  }

  function closeTab(id: string): void {
    const draft = drafts.value.find((d) => d.id === id)
    if (!draft) return
    if (draft.saving) {
      activeTab.value = id
      showNotice('请等待版本包保存完成。', false)
      return
    }
    if (!draft.dirty) {
      removeDraft(id)
      return
    }
    dialog.warning({
      title: '放弃未保存的修改？',
      content: `关闭「${draft.label}」将放弃这次修改。`,
      positiveText: '放弃修改',
      negativeText: '继续编辑',
      onPositiveClick: () => removeDraft(id),
      onAfterLeave: () => void focusTab(activeTab.value),
    })
  }

  function draftState(id: string, change: Partial<Pick<Draft, 'dirty' | 'saving'>>): void {
    const draft = drafts.value.find((d) => d.id === id)
    if (draft) Object.assign(draft, change)
  }

  return {
    store,
    state,
    nodeStates,
    expanded,
    selectedId,
    search,
    width,
    activeTab,
    view,
    dataFilter,
    page,
    retry,
    rowsState,
    notice,
    copied,
    drafts,
    menu,
    menuElement,
    pageElement,
    treeList,
    tree,
    index,
    searching,
    kept,
    rows,
    selected,
    selectedState,
    stateOf,
    loadedOf,
    connectionRecord,
    detailOf,
    loadNode,
    reload,
    choose,
    select,
    toggle,
    pageWidth,
    setWidth,
    separatorKey,
    startDrag,
    onResize,
    selectedTable,
    detailColumns,
    detailIndexes,
    primaryKeys,
    definition,
    views,
    viewLabels,
    subtitle,
    overview,
    countText,
    shownRows,
    gridColumns,
    exportPage,
    copyDefinition,
    showNotice,
    openItems,
    nodeButton,
    openMenu,
    pointerMenu,
    nodeKey,
    closeMenu,
    menuKey,
    runMenu,
    pointerDown,
    tabs,
    firstSchema,
    focusTab,
    openDraft,
    removeDraft,
    closeTab,
    draftState,
  }
}

export type VersionsPage = ReturnType<typeof useVersionsPage>

const shared = sharedState<VersionsPage>('versions-page')

/** Creates the page state and hands it to the parts below. */
export function provideVersionsPage(): VersionsPage {
  return shared.provide(useVersionsPage())
}

export const injectVersionsPage = shared.inject
