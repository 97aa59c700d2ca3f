import type { ErrorAnswer } from './records'
import { storageKeys, writeStorage } from '@/lib/storage'

export const sessionExpiredEvent = 'velk-session-expired'

/** A failed call of the HTTP interface. */
export class ApiError extends Error {
  readonly status: number
  readonly code: string

  constructor(status: number, code: string, message: string) {
    super(message)
    this.name = 'ApiError'
    this.status = status
    this.code = code
  }
}

export function isApiError(value: unknown): value is ApiError {
  return value instanceof ApiError
}

export interface RequestOptions {
  method?: string
  body?: unknown
  signal?: AbortSignal
}

function requestBody(body: unknown): { body?: BodyInit; contentType?: string } {
  if (body === undefined) return {}
  if (body instanceof Blob) return { body, contentType: 'application/octet-stream' }
  // The browser writes the multipart type with its boundary itself.
  if (body instanceof FormData) return { body }
  return { body: JSON.stringify(body), contentType: 'application/json' }
}

async function answerJson(response: Response): Promise<unknown> {
  try {
    return await response.json()
  } catch {
    return undefined
  }
}

/**
 * Calls `/api/v1<path>` on the server that served the page. Resolves to the
 * parsed body of a 2xx answer; rejects with an ApiError for any other answer,
 * and with the browser's own error when the network fails.
 */
export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const { body, contentType } = requestBody(options.body)
  const headers: Record<string, string> = {}
  if (contentType) headers['Content-Type'] = contentType
  const response = await fetch('/api/v1' + path, {
    method: options.method ?? 'GET',
    credentials: 'same-origin',
    cache: 'no-store',
    headers,
    body,
    signal: options.signal,
  })
  if (response.ok) return (await response.json()) as T
  const answer = (await answerJson(response)) as Partial<ErrorAnswer> | undefined
  // The login call's own 401 is a wrong token, not an ended session.
  if (response.status === 401 && path !== '/session') {
    window.dispatchEvent(new Event(sessionExpiredEvent))
  }
  const code = typeof answer?.code === 'string' ? answer.code : ''
  const message =
    typeof answer?.message === 'string' && answer.message !== ''
      ? answer.message
      : `服务请求失败（${response.status}）`
  throw new ApiError(response.status, code, message)
}

/** Tells the other tabs of this origin that the server session changed. */
export function markServerSessionChanged(): void {
  writeStorage(storageKeys.serverSessionChanged, String(Date.now()))
}

/** The outcome of a call as a value, for callers that branch instead of catching. */
export type ApiResult<T> = { ok: true; value: T } | { ok: false; error: unknown }

export async function attempt<T>(call: Promise<T>): Promise<ApiResult<T>> {
  try {
    return { ok: true, value: await call }
  } catch (error) {
    return { ok: false, error }
  }
}

/** A refusal worded by the client itself, shown to the user as it stands. */
export class ClientError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'ClientError'
  }
}

/**
 * The text a user sees for a failed call: the server's message or the
 * client's own, else the fallback of that call (a browser's network error
 * text is not shown: the interface speaks Chinese only).
 */
export function errorMessage(error: unknown, fallback: string): string {
  if ((error instanceof ApiError || error instanceof ClientError) && error.message !== '') return error.message
  return fallback
}
