import { vi } from 'vitest'

export interface Call {
  method: string
  path: string
  body: unknown
  init: RequestInit
}

type Answer = Response | Promise<Response> | (() => Response | Promise<Response>)
type Handler = (call: Call) => Answer | undefined

export function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

export const problem = (status: number, code: string, message: string) =>
  json(status, { code, message, retryable: status === 503 })

/** A fetch that records every call and answers from the handler. */
export function fakeFetch(handler: Handler) {
  const calls: Call[] = []
  const fetch = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    // The path as written, so that a bare "?" stays visible.
    const path = String(input).replace(/^\/api\/v1/, '')
    let body: unknown = init.body
    if (typeof body === 'string') {
      try {
        body = JSON.parse(body)
      } catch {
        // kept as text
      }
    }
    const call: Call = { method: init.method ?? 'GET', path, body, init }
    calls.push(call)
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError')
    const answer = handler(call)
    if (answer === undefined) return problem(404, 'NOT_FOUND', '找不到此接口。')
    return typeof answer === 'function' ? answer() : answer
  })
  vi.stubGlobal('fetch', fetch)
  return { fetch, calls }
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}
