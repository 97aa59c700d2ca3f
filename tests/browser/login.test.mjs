import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

// The session routes as the page's own same-origin calls see them: the
// cookie's attributes and the answers (the login form is shell-login.test.mjs).
const sha256 = (text) => createHash('sha256').update(text).digest('hex')

async function call(page, method, path, body) {
  return page.evaluate(async ({ method, path, body }) => {
    const init = { method, headers: {} }
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json'
      init.body = JSON.stringify(body)
    }
    const response = await fetch(path, init)
    return { status: response.status, body: await response.json() }
  }, { method, path, body })
}

async function sessionCookie(context) {
  return (await context.cookies()).find((cookie) => cookie.name === 'velk_session')
}

async function checkLogin(browser, baseURL, credentials, identity, accountLogin) {
  const context = await browser.newContext()
  const page = await context.newPage()
  try {
    await page.goto(baseURL + '/')
    assert.equal(await page.evaluate(() => window.__VELK_ACCOUNT_LOGIN__), accountLogin)

    const before = await call(page, 'GET', '/api/v1/workspace')
    assert.equal(before.status, 401)
    assert.equal(before.body.code, 'LOGIN_REQUIRED')

    const wrong = await call(page, 'POST', '/api/v1/session', { ...credentials, token: credentials.token + 'x' })
    assert.deepEqual(wrong, {
      status: 401,
      body: { code: 'LOGIN_REQUIRED', message: '账号或访问口令不正确。', retryable: false },
    })
    assert.equal(await sessionCookie(context), undefined)

    const login = await call(page, 'POST', '/api/v1/session', credentials)
    assert.deepEqual(login, { status: 200, body: { authenticated: true, identity } })
    const cookie = await sessionCookie(context)
    assert.ok(cookie, 'the login sets the session cookie')
    assert.match(cookie.value, /^[0-9a-f]{32}$/)
    assert.equal(cookie.path, '/')
    assert.equal(cookie.httpOnly, true)
    assert.equal(cookie.secure, false, 'plain local HTTP is not secure')
    assert.equal(cookie.sameSite, 'Strict')
    const hoursLeft = (cookie.expires * 1000 - Date.now()) / 3_600_000
    assert.ok(hoursLeft > 11.9 && hoursLeft <= 12.01, `the cookie ends in ${hoursLeft} hours`)
    assert.equal(await page.evaluate(() => document.cookie.includes('velk_session')), false)

    const view = await call(page, 'GET', '/api/v1/workspace')
    assert.equal(view.status, 200)
    assert.deepEqual(view.body.identity, identity)
    assert.deepEqual(view.body.connections, [])
    assert.deepEqual(view.body.history, [])

    const logout = await call(page, 'DELETE', '/api/v1/session')
    assert.deepEqual(logout, { status: 200, body: { authenticated: false } })
    assert.equal(await sessionCookie(context), undefined, 'the clearing cookie removes it')
    assert.equal((await call(page, 'GET', '/api/v1/workspace')).status, 401)
  } finally {
    await context.close()
  }
}

export default async function ({ browser, startServer }) {
  const dir = mkdtempSync(join(tmpdir(), 'velk-login-'))
  try {
    const shared = randomBytes(16).toString('hex')
    writeFileSync(join(dir, 'token'), `  ${shared}\n`)
    const tokenServer = await startServer(['-access-token-file', join(dir, 'token')])
    await checkLogin(browser, tokenServer.baseURL, { username: '', token: shared },
      { username: 'operator', role: 'admin' }, undefined)

    const adminToken = randomBytes(32).toString('hex')
    const viewerToken = randomBytes(32).toString('hex')
    writeFileSync(join(dir, 'accounts.json'), JSON.stringify({
      accounts: [
        { username: 'Root', role: 'admin', tokenSha256: sha256(adminToken) },
        { username: 'Vera', role: 'viewer', tokenSha256: sha256(viewerToken).toUpperCase() },
      ],
    }))
    const accountsServer = await startServer(['-accounts-file', join(dir, 'accounts.json')])
    await checkLogin(browser, accountsServer.baseURL, { username: 'vera', token: viewerToken },
      { username: 'Vera', role: 'viewer' }, true)
    await checkLogin(browser, accountsServer.baseURL, { username: 'ROOT', token: adminToken },
      { username: 'Root', role: 'admin' }, true)
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}
