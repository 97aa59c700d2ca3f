import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { documentTitle, pageFromHash } from '@/shell/routes'
import { parseThemePreference, resolveTheme } from '@/shell/theme'
import { fakeFetch, json } from './support/fake-server'

describe('hash routes', () => {
  it.each([
    ['#/sync', 'sync'],
    ['#/versions', 'versions'],
    ['#/rules', 'rules'],
    ['#settings', 'settings'],
    ['', 'sync'],
    ['#', 'sync'],
    ['#/unknown', 'sync'],
    ['#//rules', 'sync'],
    ['#/Rules', 'sync'],
    ['#/rules/x', 'sync'],
  ])('%s shows the %s page', (hash, page) => {
    expect(pageFromHash(hash)).toBe(page)
  })

  it('titles the document after the page', () => {
    expect(documentTitle('versions')).toBe('Velk · 版本')
  })
})

describe('theme resolution', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'system'],
    [null, 'system'],
  ])('reads the stored %s as %s', (stored, preference) => {
    expect(parseThemePreference(stored)).toBe(preference)
  })

  it.each([
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', false, 'light'],
    ['system', true, 'dark'],
  ] as const)('%s with a dark system (%s) is %s', (preference, systemDark, mode) => {
    expect(resolveTheme(preference, systemDark)).toBe(mode)
  })
})

function fakeMediaQuery(initiallyDark: boolean) {
  const listeners: ((event: { matches: boolean }) => void)[] = []
  const query = {
    matches: initiallyDark,
    addEventListener: (_: string, listener: (event: { matches: boolean }) => void) => listeners.push(listener),
  }
  vi.stubGlobal('matchMedia', () => query)
  return (dark: boolean) => {
    query.matches = dark
    listeners.forEach((listener) => listener({ matches: dark }))
  }
}

describe('theme at start', () => {
  beforeEach(() => {
    vi.resetModules()
    localStorage.clear()
  })
  afterEach(() => vi.unstubAllGlobals())

  it('rewrites an unknown stored theme as system and follows the operating system live', async () => {
    localStorage.setItem('velk.theme', 'blue')
    const switchSystem = fakeMediaQuery(false)
    const theme = await import('@/shell/theme')
    theme.startTheme()
    await nextTick()
    expect(localStorage.getItem('velk.theme')).toBe('system')
    expect(document.documentElement.dataset.theme).toBe('light')

    switchSystem(true)
    await nextTick()
    expect(document.documentElement.dataset.theme).toBe('dark')
    expect(document.documentElement.style.colorScheme).toBe('dark')

    theme.themePreference.value = 'light'
    await nextTick()
    expect(document.documentElement.dataset.theme).toBe('light')
    expect(localStorage.getItem('velk.theme')).toBe('light')
  })
})

describe('automatic update check', () => {
  const available = { version: '1.0.6', sequence: 7, artifact: { filename: 'velk-1.0.6.zip' } }

  beforeEach(() => {
    vi.resetModules()
    localStorage.clear()
    window.__VELK_BACKEND__ = true
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
    delete window.__VELK_BACKEND__
  })

  it('makes no check while the setting is missing, and one at once when it is turned on', async () => {
    const { calls } = fakeFetch((call) => (call.path === '/updates?check=1' ? json(200, { available }) : undefined))
    const updates = await import('@/shell/updates')
    const stop = updates.startUpdateAutoCheck()
    await vi.waitFor(() => Promise.resolve())
    expect(calls).toHaveLength(0)

    updates.checkUpdatesAutomatically.value = true
    await vi.waitFor(() => expect(updates.availableUpdate.value).toEqual(available))
    expect(calls.map((c) => c.path)).toEqual(['/updates?check=1'])
    expect(localStorage.getItem('velk.updates.check-automatically')).toBe('true')

    updates.checkUpdatesAutomatically.value = false
    await nextTick()
    expect(calls).toHaveLength(1)
    expect(localStorage.getItem('velk.updates.check-automatically')).toBe('false')
    stop()
  })

  it('checks every 24 hours and keeps the last answer when a check fails', async () => {
    vi.useFakeTimers()
    localStorage.setItem('velk.updates.check-automatically', 'true')
    let fail = false
    const { calls } = fakeFetch(() => (fail ? json(502, { code: 'UPDATE_CHECK_FAILED', message: '检查更新失败。' }) : json(200, { available })))
    const updates = await import('@/shell/updates')
    const stop = updates.startUpdateAutoCheck()
    await vi.advanceTimersByTimeAsync(0)
    expect(updates.availableUpdate.value).toEqual(available)

    fail = true
    await vi.advanceTimersByTimeAsync(86_400_000)
    expect(calls).toHaveLength(2)
    expect(updates.availableUpdate.value).toEqual(available)

    stop()
    await vi.advanceTimersByTimeAsync(86_400_000)
    expect(calls).toHaveLength(2)
  })

  it('does nothing without the backend marker', async () => {
    delete window.__VELK_BACKEND__
    localStorage.setItem('velk.updates.check-automatically', 'true')
    const { calls } = fakeFetch(() => json(200, {}))
    const updates = await import('@/shell/updates')
    updates.startUpdateAutoCheck()()
    await nextTick()
    expect(calls).toHaveLength(0)
  })
})
