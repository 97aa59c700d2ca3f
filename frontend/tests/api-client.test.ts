import { afterEach, describe, expect, it, vi } from 'vitest'
import { ApiError, apiRequest, errorMessage, markServerSessionChanged, sessionExpiredEvent } from '@/api/client'
import { fakeFetch, json, problem } from './support/fake-server'

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('apiRequest', () => {
  it('calls the same origin without caching and parses a 2xx answer', async () => {
    const { calls } = fakeFetch(() => json(202, { id: 'a' }))
    await expect(apiRequest('/tasks')).resolves.toEqual({ id: 'a' })
    expect(calls[0]!.method).toBe('GET')
    expect(calls[0]!.path).toBe('/tasks')
    expect(calls[0]!.init.credentials).toBe('same-origin')
    expect(calls[0]!.init.cache).toBe('no-store')
  })

  it.each([
    ['no body', undefined, undefined, undefined],
    ['a value as JSON', { a: 1, b: ['x'] }, 'application/json', '{"a":1,"b":["x"]}'],
    ['a blob unchanged', new Blob(['zip']), 'application/octet-stream', 'blob'],
    ['form data with the browser type', new FormData(), undefined, 'form'],
  ])('sends %s', async (_, body, contentType, sent) => {
    const { fetch } = fakeFetch(() => json(200, {}))
    await apiRequest('/uploads', { method: 'POST', body })
    const init = fetch.mock.calls[0]![1]!
    expect((init.headers as Record<string, string>)['Content-Type']).toBe(contentType)
    if (sent === undefined) expect(init.body).toBeUndefined()
    else if (sent === 'blob') expect(init.body).toBe(body)
    else if (sent === 'form') expect(init.body).toBe(body)
    else expect(init.body).toBe(sent)
  })

  it.each([
    ['the answer code and message', problem(409, 'RULE_STALE', '规则集已更新或删除，请重新打开。'), 409, 'RULE_STALE', '规则集已更新或删除，请重新打开。'],
    ['the fallback for a body that is no JSON', new Response('<html>bad gateway</html>', { status: 502 }), 502, '', '服务请求失败（502）'],
    ['the fallback for an empty message', json(500, { code: 'X', message: '' }), 500, 'X', '服务请求失败（500）'],
  ])('throws an ApiError with %s', async (_, answer, status, code, message) => {
    fakeFetch(() => answer)
    const error = await apiRequest('/rules', { method: 'POST', body: {} }).catch((e: unknown) => e)
    expect(error).toBeInstanceOf(ApiError)
    expect(error).toMatchObject({ status, code, message })
  })

  it('raises the session-expired event for a 401, except for the login call itself', async () => {
    const expired = vi.fn()
    window.addEventListener(sessionExpiredEvent, expired)
    try {
      fakeFetch(() => problem(401, 'LOGIN_REQUIRED', '请先登录。'))
      await expect(apiRequest('/session', { method: 'POST', body: {} })).rejects.toMatchObject({ status: 401 })
      expect(expired).not.toHaveBeenCalled()
      await expect(apiRequest('/workspace')).rejects.toMatchObject({ status: 401, code: 'LOGIN_REQUIRED' })
      expect(expired).toHaveBeenCalledTimes(1)
    } finally {
      window.removeEventListener(sessionExpiredEvent, expired)
    }
  })

  it('rejects with the browser error on a network failure', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))))
    const error = await apiRequest('/workspace').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(TypeError)
    expect(error).not.toBeInstanceOf(ApiError)
    // The interface speaks Chinese only: the browser's text is not shown.
    expect(errorMessage(error, '无法连接 Velk 服务。')).toBe('无法连接 Velk 服务。')
  })
})

describe('markServerSessionChanged', () => {
  it('writes the time for the other tabs', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1766700000123)
    markServerSessionChanged()
    expect(localStorage.getItem('velk.server-session.changed')).toBe('1766700000123')
    vi.restoreAllMocks()
  })

  it('is silent when storage refuses', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError')
    })
    expect(() => markServerSessionChanged()).not.toThrow()
    spy.mockRestore()
  })
})
