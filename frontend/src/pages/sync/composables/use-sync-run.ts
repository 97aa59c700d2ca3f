import { computed, ref, type Ref } from 'vue'
import { ClientError, errorMessage } from '@/api/client'
import { fetchTask, fetchTasks, postTaskStop } from '@/api/endpoints'
import type { SyncRecord, Task, TaskRequest } from '@/api/records'
import { useLoading } from '@/composables/use-loading'
import { workspaceStore as store } from '@/store/workspace'
import { awaitTask, submitTask, type TaskUpdate } from '@/tasks/task-client'
import { kindLabel, progressAfter, progressPercent, verifiedCount, waitingStage, type ProgressRow } from '../run'
import { emptyScope, resumableStatuses, type SyncKind } from '../setup'

interface RunHooks {
  /** The page's notice line, which a run clears and fills. */
  notice: Ref<string>
  /** Shows the run view. */
  onStart: () => void
}

/** Apply and verify runs: their progress, their record and the runs left by earlier visits. */
export function useSyncRun({ notice, onStart }: RunHooks) {
  const runState = useLoading()
  const stopping = ref(false)
  const progressRows = ref<ProgressRow[]>([])
  const currentTable = ref('')
  const completedCount = ref(0)
  const record = ref<SyncRecord | null>(null)
  const taskId = ref('')
  const awaitingVerification = ref('')
  const resumable = ref<Task[]>([])
  // What the running view names: the page's own run, or what the record of a followed one says.
  const info = ref<{ kind: string; target: string }>({ kind: '', target: '' })

  const running = runState.loading
  const line = computed(() => [kindLabel(info.value.kind), info.value.target].filter(Boolean).join(' · '))
  const verified = computed(() => verifiedCount(progressRows.value))
  const percent = computed(() => progressPercent(completedCount.value, progressRows.value.length))
  const currentRow = computed(() => progressRows.value.find((row) => row.table === currentTable.value))

  async function loadResumable(): Promise<void> {
    const outcome = await fetchTasks()
    if (!outcome.ok) return
    resumable.value = (outcome.value.tasks ?? []).filter((task) => task.kind === 'apply_plan' && resumableStatuses.has(task.status))
  }

  function clear(): void {
    stopping.value = false
    progressRows.value = []
    currentTable.value = ''
    completedCount.value = 0
    record.value = null
    taskId.value = ''
    awaitingVerification.value = ''
  }

  /** Follows one apply or verify task to its record; true while no reset came in between. */
  async function follow(start: (update: TaskUpdate) => Promise<Task>): Promise<boolean> {
    const load = runState.begin()
    stopping.value = false
    completedCount.value = 0
    currentTable.value = ''
    taskId.value = ''
    record.value = null
    notice.value = ''
    onStart()
    let seenVersion = -1
    const take = (task: Task) => {
      if (!load.current() || task.version < seenVersion) return
      seenVersion = task.version
      taskId.value = task.id
      const checkpoint = task.result as Partial<SyncRecord> | undefined
      if (checkpoint?.kind) info.value = { kind: checkpoint.kind, target: checkpoint.target ?? info.value.target }
      // The event stream leaves the record out: read it once a table is done.
      if (!checkpoint && task.current !== currentTable.value && currentTable.value !== '') {
        void fetchTask(task.id).then((outcome) => {
          if (outcome.ok && running.value) take(outcome.value)
        })
      }
      const next = progressAfter(
        { rows: progressRows.value, current: currentTable.value, completed: completedCount.value, stopping: stopping.value },
        task,
      )
      progressRows.value = next.rows
      currentTable.value = next.current
      completedCount.value = next.completed
      stopping.value = next.stopping
    }
    try {
      const task = await start(take)
      if (!load.current()) return false
      take(task)
      const result = task.result as SyncRecord | undefined
      if (!result && task.status !== 'verification_required') throw new ClientError(task.message || '同步未执行。')
      if (result) record.value = result
      if (task.status === 'verification_required') {
        awaitingVerification.value = task.id
        notice.value = '写入状态待核验。请读回目标数据库后再继续。'
      }
      await store.loadWorkspace()
    } catch (error) {
      if (load.current()) notice.value = errorMessage(error, '无法读取同步结果。')
    } finally {
      if (load.current()) {
        load.end()
        void loadResumable()
      }
    }
    return load.current()
  }

  /** Starts applying a compared plan to the chosen tables. */
  function apply(request: TaskRequest & { tables: string[] }, what: { kind: SyncKind; target: string }): Promise<boolean> {
    progressRows.value = request.tables.map((table) => ({ table, stage: waitingStage, message: '' }))
    info.value = { ...what }
    return follow((update) => submitTask(request, update))
  }

  async function stop(): Promise<void> {
    const id = taskId.value
    if (!id || stopping.value) return
    stopping.value = true
    const outcome = await postTaskStop(id)
    if (!outcome.ok) {
      stopping.value = false
      notice.value = errorMessage(outcome.error, '无法发送停止请求。')
    }
  }

  /** Reads the target back after a write whose outcome was uncertain. */
  async function verify(kind: SyncKind): Promise<void> {
    const original = awaitingVerification.value
    if (running.value || !original) return
    await follow(async (update) => {
      const task = await submitTask(
        { kind: 'verify_plan', syncKind: kind, originalTaskId: original, source: emptyScope(), target: emptyScope(), tables: null },
        update,
      )
      if (task.result) awaitingVerification.value = ''
      return task
    })
  }

  /** Follows a run that was started earlier, perhaps in another tab. */
  async function resume(task: Task): Promise<void> {
    if (running.value) return
    progressRows.value = []
    awaitingVerification.value = ''
    info.value = { kind: '', target: '' }
    await follow((update) => awaitTask(task.id, update))
  }

  return {
    running,
    stopping,
    progressRows,
    currentTable,
    record,
    taskId,
    awaitingVerification,
    resumable,
    line,
    verified,
    percent,
    currentRow,
    loadResumable,
    clear,
    apply,
    stop,
    verify,
    resume,
    /** Drops the run under way: its later answers are ignored. */
    cancel: runState.cancel,
  }
}

export type SyncRun = ReturnType<typeof useSyncRun>
