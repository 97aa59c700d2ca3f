import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createWorkspaceStore } from '@/store/workspace'
import { fakeFetch, json, problem } from './support/fake-server'

const workspace = (username: string) => ({ connections: [], history: [], ruleSets: [], identity: { username, role: 'viewer' } })

beforeEach(() => {
  vi.resetModules()
  localStorage.clear()
})
afterEach(() => {
  vi.unstubAllGlobals()
  delete window.__VELK_ACCOUNT_LOGIN__
})

describe('login', () => {
  it('shows the server message of a refused login and raises no session event', async () => {
    const expired = vi.fn()
    window.addEventListener('velk-session-expired', expired)
    fakeFetch(() => problem(401, 'LOGIN_REQUIRED', '账号或访问口令不正确。'))
    const session = await import('@/shell/session')
    const store = createWorkspaceStore()
    session.loginToken.value = 'wrong'
    expect(await session.submitLogin(store)).toBe(false)
    expect(session.loginError.value).toBe('账号或访问口令不正确。')
    expect(session.loginToken.value).toBe('wrong')
    expect(expired).not.toHaveBeenCalled()
    window.removeEventListener('velk-session-expired', expired)
  })

  it('sends the trimmed account and the token as typed, then loads the workspace', async () => {
    window.__VELK_ACCOUNT_LOGIN__ = true
    const { calls } = fakeFetch((call) =>
      call.path === '/session' ? json(200, { authenticated: true }) : json(200, workspace('Vera')),
    )
    const session = await import('@/shell/session')
    const store = createWorkspaceStore()
    session.loginAccount.value = '  vera '
    session.loginToken.value = ' token '
    expect(await session.submitLogin(store)).toBe(true)
    expect(calls[0]).toMatchObject({ method: 'POST', path: '/session', body: { username: 'vera', token: ' token ' } })
    expect(calls[1]!.path).toBe('/workspace')
    expect(session.loginToken.value).toBe('')
    expect(Number(localStorage.getItem('velk.server-session.changed'))).toBeGreaterThan(0)
    expect(store.ui.identity!.username).toBe('Vera')
  })

  it('does nothing while the button would be disabled', async () => {
    window.__VELK_ACCOUNT_LOGIN__ = true
    const { calls } = fakeFetch(() => json(200, {}))
    const session = await import('@/shell/session')
    const store = createWorkspaceStore()
    session.loginAccount.value = '   '
    session.loginToken.value = 'token'
    expect(session.loginDisabled()).toBe(true)
    expect(await session.submitLogin(store)).toBe(false)
    expect(calls).toHaveLength(0)
  })

  it('fills the account field with the expired user only as the form appears', async () => {
    fakeFetch(() => json(200, workspace('Vera')))
    const session = await import('@/shell/session')
    const store = createWorkspaceStore()
    await store.loadWorkspace()
    session.sessionExpired(store)
    expect(store.ui.loginRequired).toBe(true)
    expect(session.loginAccount.value).toBe('Vera')
    // The user types another name; a later 401 (a poll, a stream) leaves it.
    session.loginAccount.value = 'root'
    session.sessionExpired(store)
    expect(session.loginAccount.value).toBe('root')
  })
})

describe('login form', () => {
  it.each([
    [false, 0],
    [true, 1],
  ])('with accounts %s shows %i account fields', async (accounts, fields) => {
    if (accounts) window.__VELK_ACCOUNT_LOGIN__ = true
    fakeFetch(() => json(200, {}))
    const { default: LoginForm } = await import('@/shell/LoginForm.vue')
    const wrapper = mount(LoginForm)
    expect(wrapper.get('h1').text()).toBe('登录 Velk')
    expect(wrapper.findAll('input[autocomplete="username"]')).toHaveLength(fields)
    expect(wrapper.find('input[autocomplete="current-password"]').exists()).toBe(true)
    const button = wrapper.get('button[type="submit"]')
    expect(button.attributes('disabled')).toBeDefined()
    await wrapper.get('input[autocomplete="current-password"]').setValue('t')
    await flushPromises()
    expect(button.attributes('disabled')).toBe(accounts ? '' : undefined)
    wrapper.unmount()
  })
})
