import { computed, ref, type Ref } from 'vue'
import { ClientError, errorMessage } from '@/api/client'
import { postUpload } from '@/api/endpoints'
import type { PackageValidation, Snapshot } from '@/api/records'
import { useLoading } from '@/composables/use-loading'
import { formatDateTime } from '@/lib/values'
import { submitTask } from '@/tasks/task-client'
import {
  emptyScope,
  packageCounts,
  packageErrorText,
  packageHasPart,
  packageKindLabels,
  packageKindRefusal,
  type SyncKind,
} from '../setup'

export interface OpenedPackage {
  snapshot: Snapshot
  name: string
  snapshotId: string
}

/** The offline source: a package file checked by the server and its summary. */
export function usePackageSource(syncKind: Ref<SyncKind>) {
  const opened = ref<OpenedPackage | null>(null)
  const error = ref('')
  const dragOver = ref(false)
  const reading = useLoading()

  async function open(file: File): Promise<void> {
    const load = reading.begin()
    error.value = ''
    const kind = syncKind.value
    try {
      const upload = await postUpload(file, file.name)
      if (!load.current()) return
      if (!upload.ok) throw upload.error
      const task = await submitTask({
        kind: 'validate_package',
        syncKind: kind,
        uploadId: upload.value.uploadId,
        source: emptyScope(),
        target: emptyScope(),
        tables: null,
      })
      const result = task.result as PackageValidation | undefined
      // The server refuses a package of the other kind; the page names the kind it wants.
      if (!result && task.message === packageKindRefusal) throw new ClientError(`请选择${packageKindLabels[kind]}。`)
      if (!result) throw new ClientError(task.message || '版本包校验失败。')
      if (!load.current()) return
      if (!packageHasPart(result.snapshot, kind)) {
        error.value = packageErrorText(`请选择${packageKindLabels[kind]}。`, opened.value?.name)
        return
      }
      opened.value = { snapshot: result.snapshot, name: file.name, snapshotId: result.snapshotId }
    } catch (caught) {
      if (load.current()) error.value = packageErrorText(errorMessage(caught, '无法读取该版本包。'), opened.value?.name)
    } finally {
      load.end()
    }
  }

  /** Drops a package read under way; its answer is ignored. */
  function abandon(): void {
    reading.cancel()
    error.value = ''
    dragOver.value = false
  }

  const ready = computed(() => opened.value !== null && packageHasPart(opened.value.snapshot, syncKind.value) && !reading.loading.value)

  const summary = computed(() => {
    const snapshot = opened.value?.snapshot
    if (!snapshot) return null
    const counts = packageCounts(snapshot, syncKind.value)
    const place = snapshot.database === snapshot.schema || !snapshot.schema ? snapshot.database : `${snapshot.database}.${snapshot.schema}`
    const rows: [string, string][] = [
      ['数据库类型', snapshot.engine],
      ['来源连接', snapshot.connectionName],
      ['范围', place || snapshot.schema],
      ['采集时间', formatDateTime(snapshot.createdAt)],
      [syncKind.value === 'structure' ? '表结构' : '采集表', `${counts.tables} 张表`],
    ]
    if (syncKind.value === 'data') rows.push(['选表数据', `${counts.rows} 行`])
    return rows
  })

  return {
    opened,
    error,
    dragOver,
    loading: reading.loading,
    /** Changes whenever a read begins or is dropped: part of the comparison's input signature. */
    generation: reading.generation,
    ready,
    summary,
    open,
    abandon,
  }
}

export type PackageSource = ReturnType<typeof usePackageSource>
