import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Task, TaskRequest, TaskStatus } from '@/api/records'
import { createTaskClient, type TaskEventSource } from '@/tasks/task-client'
import { fakeFetch, json, problem, type Call } from './support/fake-server'

class FakeEventSource implements TaskEventSource {
  readyState = 0
  onopen: ((event: Event) => void) | null = null
  onerror: ((event: Event) => void) | null = null
  closed = false
  private listeners = new Map<string, ((event: MessageEvent) => void)[]>()

  constructor(readonly url: string) {}

  addEventListener(type: string, listener: (event: MessageEvent) => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener])
  }
  close(): void {
    this.closed = true
    this.readyState = 2
  }
  open(): void {
    this.readyState = 1
    this.onopen?.(new Event('open'))
  }
  emit(type: string, data: unknown): void {
    for (const listener of this.listeners.get(type) ?? []) {
      listener(new MessageEvent(type, { data: JSON.stringify(data) }))
    }
  }
  /** The browser gives the stream up after a non-200 answer. */
  failForGood(): void {
    this.readyState = 2
    this.onerror?.(new Event('error'))
  }
}

const task = (version: number, status: string, extra: Partial<Task> = {}): Task => ({
  id: 'a'.repeat(32),
  kind: 'compare_data',
  // Some events carry no status of their own.
  status: status as TaskStatus,
  phase: status,
  completed: version,
  total: 10,
  createdAt: '2026-12-26T10:00:00Z',
  updatedAt: '2026-12-26T10:00:00Z',
  version,
  ...extra,
})

const request: TaskRequest = {
  kind: 'compare_data',
  syncKind: 'data',
  source: { connectionId: 'c1', database: 'shop', schema: 'public' },
  target: { connectionId: 'c2', database: 'shop', schema: 'public' },
  tables: ['orders'],
  writeModes: { orders: 'upsert' },
}

let streams: FakeEventSource[]
const newClient = () =>
  createTaskClient({
    openEventSource: (url) => {
      const stream = new FakeEventSource(url)
      streams.push(stream)
      return stream
    },
  })
const taskGets = (calls: Call[]) => calls.filter((c) => c.method === 'GET' && c.path.startsWith('/tasks/'))

beforeEach(() => {
  vi.useFakeTimers()
  streams = []
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('submitTask', () => {
  it('posts the same body with one request identifier until the gateway answers', async () => {
    let refusals = 0
    const { calls } = fakeFetch((call) => {
      if (call.method !== 'POST') return undefined
      if (refusals < 24) {
        refusals++
        // A minute of maintenance answers and lost connections.
        if (refusals % 6 === 0) throw new TypeError('Failed to fetch')
        return problem(refusals % 2 ? 503 : 504, 'MAINTENANCE', '程序正在准备更新，请稍后重试。')
      }
      return json(202, task(4, 'succeeded', { result: { planId: 'p' } }))
    })
    const client = newClient()
    const updates: Task[] = []
    const done = client.submitTask(request, (t) => updates.push(t))
    await vi.advanceTimersByTimeAsync(2_499)
    expect(calls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(60_000)
    const final = await done

    const posts = calls.filter((c) => c.method === 'POST')
    expect(posts).toHaveLength(25)
    const first = posts[0]!.body as { requestId: string }
    expect(first.requestId).toMatch(/^[0-9a-f]{32}$/)
    for (const post of posts) expect(post.init.body).toBe(posts[0]!.init.body)
    expect(first).toEqual({ requestId: first.requestId, ...request })
    // Already finished when accepted: no poll, no stream.
    expect(final.result).toEqual({ planId: 'p' })
    expect(updates).toEqual([final])
    expect(taskGets(calls)).toHaveLength(0)
    expect(streams).toHaveLength(0)
  })

  it('hands every other refusal to the caller at once', async () => {
    const { calls } = fakeFetch(() => problem(409, 'REQUEST_CONFLICT', '同一提交标识对应的参数已变化。'))
    const client = newClient()
    await expect(client.submitTask(request)).rejects.toMatchObject({ status: 409, code: 'REQUEST_CONFLICT' })
    expect(calls).toHaveLength(1)
  })

  it('follows an accepted task from the accepted version on', async () => {
    let polls = 0
    fakeFetch((call) => {
      if (call.method === 'POST') return json(202, task(1, 'queued'))
      polls++
      return json(200, polls === 1 ? task(1, 'queued') : task(3, 'succeeded', { result: { planId: 'p' } }))
    })
    const client = newClient()
    const updates: number[] = []
    const done = client.submitTask(request, (t) => updates.push(t.version))
    await vi.advanceTimersByTimeAsync(4_500)
    const final = await done
    expect(final.version).toBe(3)
    expect(updates).toEqual([1, 3])
  })
})

describe('awaitTask', () => {
  it('fetches the final record when the stream announces the end, and resolves with its result', async () => {
    let finished = false
    const { calls } = fakeFetch(() =>
      json(200, finished ? task(5, 'succeeded', { result: { planId: 'p' } }) : task(2, 'running')),
    )
    const client = newClient()
    const updates: Task[] = []
    const done = client.awaitTask(task(0, '').id, (t) => updates.push(t))
    await vi.advanceTimersByTimeAsync(0)
    const stream = streams[0]!
    expect(stream.url).toBe('/api/v1/task-events')
    stream.open()
    stream.emit('task.updated', task(3, 'running'))
    stream.emit('task.updated', task(3, 'running'))
    stream.emit('task.updated', task(2, 'running'))
    finished = true
    const before = taskGets(calls).length
    stream.emit('task.finished', task(5, 'succeeded'))
    await vi.advanceTimersByTimeAsync(0)
    const final = await done

    expect(taskGets(calls).length).toBeGreaterThan(before)
    expect(final.result).toEqual({ planId: 'p' })
    expect(updates.map((t) => t.version)).toEqual([2, 3, 5])
    // The last wait ended: the stream is closed.
    expect(stream.closed).toBe(true)
    expect(client.streamDegraded.value).toBe(false)
  })

  it('delivers a polled record with the result at the version an event already showed without it', async () => {
    let answer = task(4, 'running', { result: { partial: true } })
    fakeFetch(() => json(200, answer))
    const client = newClient()
    const updates: Task[] = []
    const done = client.awaitTask(task(0, '').id, (t) => updates.push(t))
    streams[0]!.emit('task.updated', task(4, 'running'))
    await vi.advanceTimersByTimeAsync(0)
    expect(updates.map((t) => [t.version, t.result])).toEqual([
      [4, undefined],
      [4, { partial: true }],
    ])
    answer = task(6, 'failed', { message: '执行失败' })
    await vi.advanceTimersByTimeAsync(4_500)
    await expect(done).resolves.toMatchObject({ version: 6, status: 'failed' })
  })

  it('lets two waits on one task both end', async () => {
    let status = 'running'
    fakeFetch(() => json(200, status === 'running' ? task(2, status) : task(3, status)))
    const client = newClient()
    const first = vi.fn()
    const second = vi.fn()
    const a = client.awaitTask(task(0, '').id, first)
    const b = client.awaitTask(task(0, '').id, second)
    await vi.advanceTimersByTimeAsync(0)
    expect(streams).toHaveLength(1)
    status = 'cancelled'
    streams[0]!.emit('task.finished', task(3, 'cancelled'))
    await vi.advanceTimersByTimeAsync(0)
    await expect(a).resolves.toMatchObject({ status: 'cancelled' })
    await expect(b).resolves.toMatchObject({ status: 'cancelled' })
    expect(first).toHaveBeenCalledTimes(2)
    expect(second).toHaveBeenCalledTimes(2)
  })

  it('polls every 4.5 s, one poll at a time, aborting a poll after 12 s', async () => {
    const pending: ((response: Response) => void)[] = []
    const { calls } = fakeFetch(() => new Promise<Response>((resolve) => pending.push(resolve)))
    const client = newClient()
    void client.awaitTask(task(0, '').id)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(taskGets(calls)).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(2_000)
    expect(calls[0]!.init.signal!.aborted).toBe(true)
    pending[0]!(json(200, task(1, 'running')))
    await vi.advanceTimersByTimeAsync(4_500)
    expect(taskGets(calls)).toHaveLength(2)
  })

  it('ends with the 404 of the task route and ignores other failures', async () => {
    let answer = problem(500, 'STORE_FAILED', '保存工作区失败。')
    fakeFetch(() => answer)
    const client = newClient()
    const done = client.awaitTask(task(0, '').id)
    const outcome = done.catch((e: unknown) => e)
    await vi.advanceTimersByTimeAsync(4_500)
    answer = problem(404, 'NOT_FOUND', '找不到任务。')
    await vi.advanceTimersByTimeAsync(4_500)
    await expect(outcome).resolves.toMatchObject({ status: 404, message: '找不到任务。' })
    expect(streams[0]!.closed).toBe(true)
  })

  it('marks the stream degraded without heartbeats and opens a stream the browser gave up', async () => {
    const { calls } = fakeFetch(() => json(200, task(1, 'running')))
    const client = newClient()
    void client.awaitTask(task(0, '').id)
    await vi.advanceTimersByTimeAsync(0)
    streams[0]!.open()
    streams[0]!.emit('heartbeat', { time: 'now' })
    await vi.advanceTimersByTimeAsync(24_999)
    expect(client.streamDegraded.value).toBe(false)

    // A 401 or 404 of a reconnection: the browser closes the stream for good.
    const polls = taskGets(calls).length
    streams[0]!.failForGood()
    expect(client.streamDegraded.value).toBe(true)
    expect(taskGets(calls)).toHaveLength(polls + 1)
    expect(streams).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(streams).toHaveLength(2)
    expect(streams[0]!.closed).toBe(true)

    // The new stream fails as well: the watchdog keeps trying.
    streams[1]!.failForGood()
    await vi.advanceTimersByTimeAsync(25_000)
    expect(streams).toHaveLength(3)
    streams[2]!.open()
    expect(client.streamDegraded.value).toBe(false)
  })

  it('polls every waiter when the stream asks for a snapshot', async () => {
    const { calls } = fakeFetch(() => json(200, task(1, 'running')))
    const client = newClient()
    void client.awaitTask(task(0, '').id)
    await vi.advanceTimersByTimeAsync(0)
    const before = taskGets(calls).length
    streams[0]!.emit('snapshot.required', { eventId: 9 })
    await vi.advanceTimersByTimeAsync(0)
    expect(taskGets(calls).length).toBe(before + 1)
  })

  it('relies on polling alone without server-sent events', async () => {
    let polls = 0
    fakeFetch(() => json(200, ++polls < 3 ? task(polls, 'running') : task(3, 'succeeded')))
    const client = createTaskClient({ openEventSource: undefined })
    const done = client.awaitTask(task(0, '').id)
    await vi.advanceTimersByTimeAsync(9_000)
    await expect(done).resolves.toMatchObject({ version: 3 })
  })
})
