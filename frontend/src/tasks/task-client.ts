import { ref, type Ref } from 'vue'
import { isApiError } from '@/api/client'
import { fetchTask, postTask } from '@/api/endpoints'
import type { Task, TaskRequest, UpdateTaskRequest } from '@/api/records'
import { deepCopy, makeRequestId } from '@/lib/values'

export const terminalStatuses: ReadonlySet<string> = new Set([
  'succeeded',
  'partially_applied',
  'failed',
  'cancelled',
  'verification_required',
])

export function isTerminal(task: Pick<Task, 'status'>): boolean {
  return terminalStatuses.has(task.status)
}

export const pollIntervalMs = 4_500
export const pollTimeoutMs = 12_000
export const submitRetryMs = 2_500
export const watchdogMs = 25_000

/** Answers after which the same submission is posted again. */
const retriedStatuses = new Set([502, 503, 504])

export type TaskUpdate = (task: Task) => void

interface Waiter {
  /** Poll now. */
  refresh(): void
  /** A record from the event stream. */
  receive(task: Task): void
}

/** The part of the browser's EventSource the task client uses. */
export interface TaskEventSource {
  readonly readyState: number
  onopen: ((event: Event) => void) | null
  onerror: ((event: Event) => void) | null
  addEventListener(type: string, listener: (event: MessageEvent) => void): void
  close(): void
}

export interface TaskClientOptions {
  /** Opens the task-event stream; absent when the browser has no server-sent events. */
  openEventSource?: (url: string) => TaskEventSource
}

const closedState = 2

function browserEventSource(): TaskClientOptions['openEventSource'] {
  if (typeof EventSource === 'undefined') return undefined
  return (url) => new EventSource(url)
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

export function createTaskClient(options: TaskClientOptions = {}) {
  const openEventSource = 'openEventSource' in options ? options.openEventSource : browserEventSource()
  // Several waits may follow one task (two pages, or a page and a retry):
  // each keeps its own waiter.
  const waiters = new Map<string, Set<Waiter>>()
  let stream: TaskEventSource | null = null
  let watchdog: ReturnType<typeof setTimeout> | undefined
  /** The event stream is lost or silent; pages show a reconnecting notice. */
  const streamDegraded: Ref<boolean> = ref(false)

  const everyWaiter = (): Waiter[] => [...waiters.values()].flatMap((set) => [...set])
  const refreshAll = () => everyWaiter().forEach((waiter) => waiter.refresh())

  function stopWatchdog(): void {
    if (watchdog !== undefined) clearTimeout(watchdog)
    watchdog = undefined
  }

  function startWatchdog(): void {
    stopWatchdog()
    watchdog = setTimeout(watchdogFired, watchdogMs)
  }

  function watchdogFired(): void {
    watchdog = undefined
    streamDegraded.value = true
    refreshAll()
    // After a non-200 answer the browser gives the stream up for good; only
    // a new one brings the events back.
    if (stream && stream.readyState === closedState) {
      stream.close()
      stream = null
      openStream()
    }
  }

  function healthy(): void {
    streamDegraded.value = false
    startWatchdog()
  }

  function onTaskEvent(event: MessageEvent): void {
    let task: Task
    try {
      task = JSON.parse(event.data) as Task
    } catch {
      return
    }
    const set = waiters.get(task?.id)
    if (!set) return
    for (const waiter of set) {
      // The final record, with its result, always comes from the task route.
      if (isTerminal(task)) waiter.refresh()
      else waiter.receive(task)
    }
  }

  function openStream(): void {
    if (stream || !openEventSource) return
    const source = openEventSource('/api/v1/task-events')
    stream = source
    source.addEventListener('task.updated', onTaskEvent)
    source.addEventListener('task.finished', onTaskEvent)
    source.addEventListener('snapshot.required', refreshAll)
    source.addEventListener('heartbeat', healthy)
    source.onopen = () => {
      healthy()
      refreshAll()
    }
    source.onerror = () => {
      streamDegraded.value = true
      refreshAll()
      if (source.readyState === closedState && watchdog === undefined) startWatchdog()
    }
    // A stream that never opens is noticed too.
    startWatchdog()
  }

  function closeStream(): void {
    stream?.close()
    stream = null
    stopWatchdog()
    streamDegraded.value = false
  }

  function follow(id: string, onUpdate: TaskUpdate | undefined, seenVersion: number): Promise<Task> {
    return new Promise<Task>((resolve, reject) => {
      let lastVersion = seenVersion
      let lastHadResult = false
      let ended = false
      let polling = false
      let pollAgain = false
      let interval: ReturnType<typeof setInterval> | undefined

      const waiter: Waiter = {
        refresh: () => void poll(),
        receive: (task) => deliver(task),
      }

      function end(): void {
        ended = true
        if (interval !== undefined) clearInterval(interval)
        const set = waiters.get(id)
        set?.delete(waiter)
        if (set && set.size === 0) waiters.delete(id)
        if (waiters.size === 0) closeStream()
      }

      function deliver(task: Task): void {
        if (ended) return
        const hasResult = task.result !== undefined
        // A record with the result is news even at the version an event without it already showed.
        const fresh = task.version > lastVersion || (task.version === lastVersion && hasResult && !lastHadResult)
        if (!fresh) return
        lastVersion = task.version
        lastHadResult = hasResult
        onUpdate?.(task)
        if (isTerminal(task)) {
          end()
          resolve(task)
        }
      }

      async function poll(): Promise<void> {
        if (ended) return
        if (polling) {
          // One poll at a time; a refresh asked for meanwhile runs right after it.
          pollAgain = true
          return
        }
        polling = true
        const controller = new AbortController()
        const timeout = setTimeout(() => controller.abort(), pollTimeoutMs)
        const outcome = await fetchTask(id, controller.signal)
        clearTimeout(timeout)
        polling = false
        if (ended) return
        if (outcome.ok) deliver(outcome.value)
        else if (isApiError(outcome.error) && outcome.error.status === 404) {
          end()
          reject(outcome.error)
          return
        }
        if (pollAgain) {
          pollAgain = false
          void poll()
        }
      }

      let set = waiters.get(id)
      if (!set) waiters.set(id, (set = new Set()))
      set.add(waiter)
      openStream()
      void poll()
      interval = setInterval(() => void poll(), pollIntervalMs)
    })
  }

  /** Follows a task to its end; rejects with the ApiError of a 404. */
  function awaitTask(id: string, onUpdate?: TaskUpdate): Promise<Task> {
    return follow(id, onUpdate, -Infinity)
  }

  /**
   * Starts a task and follows it to its end. Gateway failures and network
   * failures are posted again with the same request identifier and body, so
   * the server never starts the task twice.
   */
  async function submitTask(request: TaskRequest | UpdateTaskRequest, onUpdate?: TaskUpdate): Promise<Task> {
    const body = { requestId: makeRequestId(), ...deepCopy(request) }
    let task: Task
    for (;;) {
      const outcome = await postTask(body)
      if (outcome.ok) {
        task = outcome.value
        break
      }
      if (isApiError(outcome.error) && !retriedStatuses.has(outcome.error.status)) throw outcome.error
      await sleep(submitRetryMs)
    }
    onUpdate?.(task)
    if (isTerminal(task)) return task
    // The callback has seen the accepted record; the wait goes on from there.
    return follow(task.id, onUpdate, task.version)
  }

  return { submitTask, awaitTask, streamDegraded, isTerminal }
}

export type TaskClient = ReturnType<typeof createTaskClient>

const taskClient = createTaskClient()

export const submitTask = taskClient.submitTask
export const awaitTask = taskClient.awaitTask
export const streamDegraded = taskClient.streamDegraded
