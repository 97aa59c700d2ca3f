import { ref } from 'vue'
import { errorMessage, isApiError } from '@/api/client'
import { postSession } from '@/api/endpoints'
import { markServerSessionChanged } from '@/api/client'
import type { WorkspaceStore } from '@/store/workspace'

/** The login form's account field; kept here so that a session expiry can fill it. */
export const loginAccount = ref('')
export const loginToken = ref('')
export const loginError = ref('')
export const loginBusy = ref(false)

export const accountLogin = () => window.__VELK_ACCOUNT_LOGIN__ === true

export function loginDisabled(): boolean {
  return loginToken.value === '' || (accountLogin() && loginAccount.value.trim() === '')
}

/**
 * Sends the login; true when the workspace then is loaded without a login
 * required, which is when the caller restarts the update check.
 */
export async function submitLogin(store: WorkspaceStore): Promise<boolean> {
  if (loginBusy.value || loginDisabled()) return false
  loginError.value = ''
  loginBusy.value = true
  try {
    const outcome = await postSession(loginAccount.value.trim(), loginToken.value)
    if (!outcome.ok) {
      loginError.value = isApiError(outcome.error) ? errorMessage(outcome.error, '登录失败。') : '登录失败。'
      return false
    }
    loginToken.value = ''
    markServerSessionChanged()
    await store.loadWorkspace()
    return store.ui.loaded && !store.ui.loginRequired
  } finally {
    loginBusy.value = false
  }
}

/**
 * A call answered 401: the login form replaces the body. The account field
 * takes the expired identity's name only as the form appears, not at every
 * later 401 while the user types.
 */
export function sessionExpired(store: WorkspaceStore): void {
  if (!store.ui.loginRequired && store.ui.identity) loginAccount.value = store.ui.identity.username
  store.ui.loginRequired = true
}
