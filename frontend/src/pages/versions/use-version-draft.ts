// The state of one version-package draft: its fields, the object choice and
// the generate-and-download run. The pane provides it; its parts inject it.
import { computed, onMounted, ref, watch } from 'vue'
import { sharedState } from '../../composables/shared-state'
import { ClientError, errorMessage } from '@/api/client'
import type { TaskRequest } from '@/api/records'
import { downloadArtifact } from '@/files/save-file'
import { workspaceStore } from '@/store/workspace'
import { submitTask } from '@/tasks/task-client'
import {
  defaultDraftName,
  draftKindWords,
  draftNameError,
  draftObjects,
  draftSignature,
  filterObjects,
  progressText,
  resultText,
  startSelection,
  type Draft,
  type ExportResult,
} from './drafts'
import { hidesSchema, isGroup, isObject } from './tree'

export function useVersionDraft(draft: Draft) {
  const store = workspaceStore
  const origin = draft.origin
  const kind = draft.kind
  const word = draftKindWords[kind]
  const fieldId = (name: string) => `${draft.id}-${name}`

  const schema = ref(origin.schema)
  const name = ref(defaultDraftName(kind, origin, new Date()))
  const description = ref('')
  const filter = ref('')
  const selected = ref<string[]>([])
  const loading = ref(false)
  const loadError = ref('')
  const saving = ref(false)
  const status = ref('')
  const error = ref('')
  const result = ref('')
  let loadCounter = 0

  const signature = () => draftSignature(name.value, description.value, schema.value, selected.value)
  const clean = ref(signature())
  const dirty = computed(() => signature() !== clean.value)

  const connection = computed(() => store.state.connections.find((c) => c.id === origin.connectionId))
  const databaseEntry = computed(() => store.catalog(origin.connectionId).find((d) => d.name === origin.database))
  const schemaNames = computed(() => (databaseEntry.value?.schemas ?? []).map((s) => s.name))
  const schemaKnown = computed(() => schemaNames.value.includes(schema.value))
  const schemaChoice = computed(() => origin.kind === 'database' && schemaNames.value.length > 1)
  const schemaOptions = computed(() => schemaNames.value.map((s) => ({ label: s, value: s })))

  const objects = computed(() => draftObjects(kind, origin, store.tables(origin.connectionId, origin.database, schema.value)))
  const objectNames = computed(() => new Set(objects.value.map((t) => t.name)))
  const shown = computed(() => filterObjects(objects.value, filter.value))
  const chosen = computed(() => selected.value.filter((n) => objectNames.value.has(n)))
  const chosenSet = computed(() => new Set(selected.value))
  const shownChosen = computed(() => shown.value.filter((t) => chosenSet.value.has(t.name)).length)

  const source = computed(() => {
    const parts = [connection.value?.name ?? '—', origin.database]
    if (!connection.value || !hidesSchema(connection.value, origin.database, schema.value)) parts.push(schema.value)
    if (isObject(origin.kind) || isGroup(origin.kind)) parts.push(origin.name)
    return parts.join(' / ')
  })

  const canGenerate = computed(
    () => !loading.value && !saving.value && chosen.value.length > 0 && connection.value !== undefined && schemaKnown.value,
  )
  const footer = computed(() => (kind === 'data' ? `已选 ${chosen.value.length} 张表` : `已选 ${chosen.value.length} 项`))

  async function load(): Promise<void> {
    const mine = ++loadCounter
    loading.value = true
    loadError.value = ''
    try {
      await store.hydrateCatalog(origin.connectionId, origin.database, schema.value)
    } catch (failure) {
      if (mine === loadCounter) loadError.value = errorMessage(failure, '无法读取导出对象。')
    } finally {
      if (mine === loadCounter) {
        loading.value = false
        const unchanged = !dirty.value && schema.value === origin.schema
        selected.value = startSelection(kind, origin, objects.value)
        if (unchanged) clean.value = signature()
      }
    }
  }

  onMounted(() => void load())
  watch(schema, () => void load())

  // Ticks made while the catalog loads would be lost to the start selection set when it ends.
  function toggleObject(tableName: string, on: boolean): void {
    if (loading.value) return
    const rest = selected.value.filter((n) => n !== tableName)
    selected.value = on ? [...rest, tableName] : rest
  }

  function toggleVisible(on: boolean): void {
    if (loading.value) return
    const visible = new Set(shown.value.map((t) => t.name))
    const rest = selected.value.filter((n) => !visible.has(n))
    selected.value = on ? [...rest, ...visible] : rest
  }

  async function generate(): Promise<void> {
    if (saving.value || loading.value) return
    error.value = ''
    if (!connection.value || !schemaKnown.value) {
      error.value = '来源范围已变化，请从数据库对象重新打开草稿。'
      return
    }
    const refused = draftNameError(name.value)
    if (refused) {
      error.value = refused
      return
    }
    const tables = chosen.value
    if (tables.length === 0) {
      error.value = '请至少选择一个导出对象。'
      return
    }
    saving.value = true
    result.value = ''
    status.value = '正在提交生成任务…'
    try {
      const text = description.value.trim()
      const request: TaskRequest = {
        kind: 'export_package',
        syncKind: kind,
        name: name.value.trim(),
        ...(text === '' ? {} : { description: text }),
        source: { connectionId: origin.connectionId, database: origin.database, schema: schema.value },
        tables,
      }
      const task = await submitTask(request, (update) => {
        const line = progressText(update)
        if (line !== '') status.value = line
      })
      const answer = task.result as ExportResult | undefined
      if (task.status !== 'succeeded' || !answer) throw new ClientError(task.message || '生成版本包失败，请重试。')
      status.value = '正在下载版本包…'
      const fileName = await downloadArtifact(answer.artifactId, answer.name)
      result.value = resultText(kind, fileName, answer)
      clean.value = signature()
    } catch (failure) {
      error.value = errorMessage(failure, '生成版本包失败，请重试。')
    } finally {
      saving.value = false
      status.value = ''
    }
  }

  return {
    kind,
    word,
    fieldId,
    schema,
    name,
    description,
    filter,
    loading,
    loadError,
    saving,
    status,
    error,
    result,
    dirty,
    schemaChoice,
    schemaOptions,
    objects,
    shown,
    chosenSet,
    shownChosen,
    source,
    canGenerate,
    footer,
    load,
    toggleObject,
    toggleVisible,
    generate,
  }
}

export type VersionDraft = ReturnType<typeof useVersionDraft>

const shared = sharedState<VersionDraft>('version-draft')

export function provideVersionDraft(draft: Draft): VersionDraft {
  return shared.provide(useVersionDraft(draft))
}

export const injectVersionDraft = shared.inject
