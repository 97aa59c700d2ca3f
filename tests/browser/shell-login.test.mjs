import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { logIn, loginHeading, rail, screenshot, waitLogin, waitReady } from './support.mjs'

// The login form of the web client against the real session routes.
const sha256 = (text) => createHash('sha256').update(text).digest('hex')

const errorLine = (page) => page.locator('form [role="alert"]')

async function sessionCookie(context) {
  return (await context.cookies()).find((cookie) => cookie.name === 'velk_session')
}

/** Ends the session on the server, as its expiry would, while the browser keeps the cookie. */
async function endSessionOnServer(baseURL, context) {
  const cookie = await sessionCookie(context)
  assert.ok(cookie, 'a session cookie to end')
  const answer = await fetch(baseURL + '/api/v1/session', {
    method: 'DELETE',
    headers: { Cookie: `velk_session=${cookie.value}` },
  })
  assert.equal(answer.status, 200)
}

// Shared token: no account field; a wrong token stays on the form with the server's text.
async function checkTokenLogin(browser, baseURL, token) {
  for (const scheme of ['light', 'dark']) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, colorScheme: scheme })
    const page = await context.newPage()
    try {
      await page.goto(baseURL + '/')
      await waitLogin(page)
      assert.equal(await page.getByLabel('账号').count(), 0)
      const submit = page.getByRole('button', { name: '登录' })
      assert.equal(await submit.isDisabled(), true)
      await screenshot(page, `login-${scheme}`)

      await logIn(page, token + 'x')
      await page.waitForFunction(() => document.querySelector('form [role="alert"]')?.textContent === '账号或访问口令不正确。')
      assert.equal(await rail(page).count(), 0)
      await screenshot(page, `login-wrong-${scheme}`)

      await logIn(page, token)
      await waitReady(page)
      assert.equal(await loginHeading(page).count(), 0)
      assert.ok(await page.evaluate(() => Number(localStorage.getItem('velk.server-session.changed')) > 0))
      await screenshot(page, `logged-in-${scheme}`)
    } finally {
      await context.close()
    }
  }
}

// Accounts: the account field, an expired session, a second tab and a logout.
async function checkAccounts(browser, baseURL, token) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 } })
  const first = await context.newPage()
  try {
    await first.goto(baseURL + '/')
    await waitLogin(first)
    const submit = first.getByRole('button', { name: '登录' })
    await first.getByLabel('访问口令').fill(token)
    await first.getByLabel('账号').fill('   ')
    assert.equal(await submit.isDisabled(), true, 'an account of spaces keeps the button disabled')
    await screenshot(first, 'login-accounts')

    // The automatic update check after the login is held until the session is gone.
    await first.evaluate(() => localStorage.setItem('velk.updates.check-automatically', 'true'))
    await first.reload()
    await waitLogin(first)
    let releaseCheck
    const held = new Promise((resolve) => (releaseCheck = resolve))
    let checks = 0
    await first.route('**/api/v1/updates?check=1', async (route) => {
      if (checks++ === 0) await held
      await route.continue()
    })
    await logIn(first, token, ' vera ')
    await waitReady(first)

    const second = await context.newPage()
    await second.goto(baseURL + '/#/versions')
    await waitReady(second)
    await Promise.all([first, second].map((page) => page.evaluate(() => (window.__notReloaded = true))))

    // The session ends while both tabs are open; the next call of the first tab answers 401.
    await endSessionOnServer(baseURL, context)
    releaseCheck()
    await waitLogin(first)
    assert.equal(await first.getByLabel('账号').inputValue(), 'Vera', 'the expired user is filled in')
    assert.equal(await rail(first).count(), 0, 'the rail and pages are gone')
    await screenshot(first, 'session-expired')

    // Logging in again in the first tab reloads the second one, not the first.
    await logIn(first, token)
    await waitReady(first)
    await second.waitForFunction(() => window.__notReloaded === undefined)
    await waitReady(second)
    assert.equal(await first.evaluate(() => window.__notReloaded), true)
    assert.equal(new URL(second.url()).hash, '#/versions')

    // A logout (the settings page's) in the first tab sends the second to the login form.
    await second.evaluate(() => (window.__notReloaded = true))
    await first.evaluate(async () => {
      await fetch('/api/v1/session', { method: 'DELETE' })
      localStorage.setItem('velk.server-session.changed', String(Date.now()))
    })
    await second.waitForFunction(() => window.__notReloaded === undefined)
    await waitLogin(second)
    assert.equal(await second.getByLabel('账号').inputValue(), '')
  } finally {
    await context.close()
  }
}

export default async function ({ browser, startServer }) {
  const dir = mkdtempSync(join(tmpdir(), 'velk-shell-login-'))
  try {
    const shared = randomBytes(16).toString('hex')
    writeFileSync(join(dir, 'token'), shared + '\n')
    const tokenServer = await startServer(['-access-token-file', join(dir, 'token')])
    await checkTokenLogin(browser, tokenServer.baseURL, shared)

    const veraToken = randomBytes(32).toString('hex')
    writeFileSync(join(dir, 'accounts.json'), JSON.stringify({
      accounts: [
        { username: 'Root', role: 'admin', tokenSha256: sha256(randomBytes(32).toString('hex')) },
        { username: 'Vera', role: 'operator', tokenSha256: sha256(veraToken) },
      ],
    }))
    const accountsServer = await startServer(['-accounts-file', join(dir, 'accounts.json')])
    await checkAccounts(browser, accountsServer.baseURL, veraToken)
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}
