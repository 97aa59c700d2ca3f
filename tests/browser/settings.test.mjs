import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { logIn, screenshot, waitForIdle, waitLogin, waitReady, waitUntil } from './support.mjs'

// The settings page against the real executable. This build is the "server"
// edition without an update key, so the update routes answer "not
// configured" for real; the configured states answer from page.route stubs
// of the status and check routes, while the drain and task routes stay real.
const sha256 = (text) => createHash('sha256').update(text).digest('hex')

const stageId = '0123456789abcdef0123456789abcdef'
const release = {
  version: '9.9.0',
  sequence: 42,
  artifact: {
    kind: 'portable',
    os: 'linux',
    arch: 'amd64',
    minOS: '',
    filename: 'velk-9.9.0-linux-amd64',
    path: 'releases/velk-9.9.0-linux-amd64',
    sha256: 'ab'.repeat(32),
    size: 1024,
  },
}

const radioGroup = (page) => page.getByRole('radiogroup', { name: '颜色模式' })
const radio = (page, name) => radioGroup(page).getByRole('radio', { name })
const sectionButton = (page, name) => page.getByRole('navigation', { name: '设置分区' }).getByRole('button', { name })
const statusLine = (page) => page.locator('.updates__status')
const updates = (page) => page.getByRole('region', { name: '软件更新' })
const notice = (page, text) => page.locator('.n-message', { hasText: text })

async function shots(page, name) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme })
    await page.waitForFunction((mode) => document.documentElement.dataset.theme === mode, scheme)
    // The component library fades its colours to the new scheme.
    await waitForIdle(page)
    await screenshot(page, `settings-${name}-${scheme}`)
  }
}

async function openSettings(context, baseURL) {
  const page = await context.newPage()
  await page.goto(baseURL + '/#/settings')
  await waitReady(page)
  await radioGroup(page).waitFor()
  return page
}

async function openGeneral(page) {
  await sectionButton(page, '常规').click()
  await updates(page).getByText(/^当前版本 /).waitFor()
}

async function textOf(locator) {
  return (await locator.textContent()).trim()
}

// The colour scheme: choices by click and by key, kept across a reload.
async function checkAppearance(browser, baseURL) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, colorScheme: 'light' })
  try {
    const page = await openSettings(context, baseURL)
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme)
    const checked = async () => {
      const out = []
      for (const name of ['跟随系统', '浅色', '深色']) {
        const element = radio(page, name)
        out.push([name, await element.getAttribute('aria-checked'), await element.getAttribute('tabindex')])
      }
      return out.filter(([, on]) => on === 'true').map(([name, , tab]) => `${name}:${tab}`)
    }
    assert.deepEqual(await checked(), ['跟随系统:0'])
    assert.equal(await page.locator('.schemes [tabindex="0"]').count(), 1, 'only the chosen radio is in the tab order')
    await shots(page, 'appearance')
    await page.emulateMedia({ colorScheme: 'light' })

    await radio(page, '深色').click()
    assert.equal(await theme(), 'dark')
    assert.equal(await page.evaluate(() => localStorage.getItem('velk.theme')), 'dark')
    await screenshot(page, 'settings-appearance-chosen-dark')

    // Keys move the choice and the focus, wrapping at both ends.
    const keys = [
      ['ArrowRight', '跟随系统', 'light'],
      ['ArrowDown', '浅色', 'light'],
      ['ArrowUp', '跟随系统', 'light'],
      ['ArrowLeft', '深色', 'dark'],
      ['Home', '跟随系统', 'light'],
      ['End', '深色', 'dark'],
      ['Control+ArrowLeft', '深色', 'dark'],
      ['Alt+Home', '深色', 'dark'],
      ['Meta+ArrowRight', '深色', 'dark'],
    ]
    await radio(page, '深色').focus()
    for (const [key, name, mode] of keys) {
      await page.keyboard.press(key)
      assert.deepEqual(await checked(), [`${name}:0`], `after ${key}`)
      assert.equal(await theme(), mode, `theme after ${key}`)
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), name, `focus after ${key}`)
    }

    await radio(page, '浅色').click()
    await page.reload()
    await waitReady(page)
    await radioGroup(page).waitFor()
    assert.deepEqual(await checked(), ['浅色:0'], 'the choice is kept across a reload')
    await page.emulateMedia({ colorScheme: 'dark' })
    assert.equal(await theme(), 'light', 'a light choice ignores the system scheme')
    await screenshot(page, 'settings-appearance-chosen-light')
    await radio(page, '跟随系统').click()
    assert.equal(await theme(), 'dark', 'the system choice follows the system scheme')
  } finally {
    await context.close()
  }
}

// The local administrator of a server without access control: no account
// row; the connections shortcut, the save folder and the real update routes.
async function checkAdministrator(browser, baseURL) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 } })
  await context.addInitScript(() => {
    window.__pickerMode = 'pick'
    window.__pickerCalls = 0
    window.showDirectoryPicker = async () => {
      window.__pickerCalls++
      if (window.__pickerMode === 'cancel') throw new DOMException('The user aborted a request.', 'AbortError')
      if (window.__pickerMode === 'deny') throw new DOMException('Not allowed.', 'SecurityError')
      return { name: 'velk-exports', getFileHandle: async () => { throw new DOMException('', 'NotFoundError') } }
    }
  })
  try {
    const page = await openSettings(context, baseURL)
    const version = await page.evaluate(async () => (await (await fetch('/api/v1/updates')).json()).currentVersion)
    await openGeneral(page)
    const area = updates(page)

    assert.equal(await page.getByText('当前账号').count(), 0, 'no account row without a user name')
    assert.equal(await textOf(area.getByText(/^当前版本 /)), `当前版本 ${version} · 此构建未配置更新公钥`)
    for (const absent of ['自动检查', '检查更新', '离线更新']) {
      assert.equal(await area.getByText(absent, { exact: true }).count(), 0, `${absent} is not offered`)
    }
    await area.getByText('准备升级时暂停接收新任务，已开始的任务可以完成。').waitFor()
    await area.getByRole('button', { name: '进入维护' }).waitFor()
    assert.equal(await area.getByRole('button', { name: '刷新状态' }).count(), 0)
    await page.getByText('已保存 0 个连接。').waitFor()
    await shots(page, 'general-admin')

    // The connections shortcut opens the dialog for a new connection.
    await page.getByRole('button', { name: '管理连接' }).click()
    const dialog = page.getByRole('dialog', { name: '连接管理' })
    await dialog.waitFor()
    await page.getByRole('button', { name: '关闭连接管理' }).click()
    await dialog.waitFor({ state: 'hidden' })

    // The save folder, with the picker stubbed: chosen, forgotten, cancelled, refused.
    const folder = page.locator('.row', { hasText: '文件保存位置' })
    await folder.getByRole('button', { name: '选择目录' }).click()
    await notice(page, '本次会话保存到「velk-exports」').waitFor()
    await folder.getByText('velk-exports', { exact: true }).waitFor()
    await shots(page, 'folder-chosen')
    await folder.getByRole('button', { name: '使用默认位置' }).click()
    await folder.getByText('浏览器的默认下载位置').waitFor()
    assert.equal(await folder.getByRole('button', { name: '使用默认位置' }).count(), 0)
    await page.evaluate(() => (window.__pickerMode = 'cancel'))
    const notices = await page.locator('.n-message').count()
    const picks = await page.evaluate(() => window.__pickerCalls)
    await folder.getByRole('button', { name: '选择目录' }).click()
    // A notice would follow the picker's refusal at once.
    await page.waitForFunction((before) => window.__pickerCalls > before, picks)
    await waitForIdle(page)
    assert.equal(await page.locator('.n-message', { hasText: '下载位置' }).count(), 0, 'a cancelled picker says nothing')
    assert.ok((await page.locator('.n-message').count()) <= notices)
    await page.evaluate(() => (window.__pickerMode = 'deny'))
    await folder.getByRole('button', { name: '选择目录' }).click()
    await notice(page, '请使用浏览器的默认下载位置。').waitFor()
    await folder.getByText('浏览器的默认下载位置').waitFor()

    // The drain, for real: no task runs, so it is ready at once; a stubbed
    // answer shows the counts while tasks still run.
    await area.getByRole('button', { name: '进入维护' }).click()
    await area.getByText('任务已完成，可以在服务主机升级。').waitFor()
    await area.getByRole('button', { name: '刷新状态' }).waitFor()
    await area.getByRole('button', { name: '恢复接收任务' }).waitFor()
    assert.equal(await area.getByRole('button', { name: '进入维护' }).count(), 0)
    const refused = await page.evaluate(async () => {
      const answer = await fetch('/api/v1/tasks', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ kind: 'download_update', requestId: 'drain-probe-0001' }),
      })
      return [answer.status, (await answer.json()).message]
    })
    assert.deepEqual(refused, [503, '程序正在准备更新，请稍后重试。'], 'the server refuses new tasks while it drains')
    await shots(page, 'drain-ready')

    await page.route('**/api/v1/updates/drain', (route) =>
      route.request().method() === 'GET'
        ? route.fulfill({ json: { draining: true, ready: false, active: 2, verificationRequired: 1 } })
        : route.fallback(),
    )
    await area.getByRole('button', { name: '刷新状态' }).click()
    await area.getByText('正在维护 · 2 项任务运行中 · 1 项待核验').waitFor()
    await shots(page, 'draining')
    await page.unroute('**/api/v1/updates/drain')

    await page.route('**/api/v1/updates/drain', (route) =>
      route.fulfill({ status: 503, json: { code: 'UNAVAILABLE', message: '服务暂时不可用。', retryable: true } }),
    )
    await area.getByRole('button', { name: '刷新状态' }).click()
    await notice(page, '服务暂时不可用。').waitFor()
    await area.getByText('正在维护 · 2 项任务运行中 · 1 项待核验').waitFor()
    await page.unroute('**/api/v1/updates/drain')

    await area.getByRole('button', { name: '刷新状态' }).click()
    await area.getByText('任务已完成，可以在服务主机升级。').waitFor()
    await area.getByRole('button', { name: '恢复接收任务' }).click()
    await area.getByText('准备升级时暂停接收新任务，已开始的任务可以完成。').waitFor()
    await area.getByRole('button', { name: '进入维护' }).waitFor()
    const drain = await page.evaluate(async () => (await fetch('/api/v1/updates/drain')).json())
    assert.equal(drain.draining, false, 'the drain is off on the server')
  } finally {
    await context.close()
  }
}

// Configured builds, from stubbed status and check answers; the drain, the
// task and the offline routes answer for real unless stubbed too.
async function checkConfigured(browser, baseURL) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 820 } })
  try {
    const page = await context.newPage()
    let status = { configured: true, online: true, canInstall: true, serverMaintenance: false, currentVersion: '1.0.5' }
    let check = () => ({ json: { ...status, available: null } })
    let checks = 0
    await page.route(/\/api\/v1\/updates(\?check=1)?$/, (route) => {
      if (route.request().url().endsWith('?check=1')) {
        checks++
        return route.fulfill(check())
      }
      return route.fulfill({ json: status })
    })
    await page.goto(baseURL + '/#/settings')
    await waitReady(page)
    await openGeneral(page)
    const area = updates(page)
    assert.equal(await textOf(area.getByText(/^当前版本 /)), '当前版本 1.0.5')
    const autoCheck = area.getByRole('checkbox', { name: '自动检查' })
    await autoCheck.waitFor()
    assert.equal(await autoCheck.getAttribute('aria-checked'), 'false')
    await area.getByText('离线更新', { exact: true }).waitFor()
    const verify = area.getByRole('button', { name: '校验文件' })
    assert.equal(await verify.isDisabled(), true, 'no files chosen')
    await shots(page, 'online')

    // A check without a newer release, then a failed one.
    await area.getByRole('button', { name: '检查更新' }).click()
    await statusLine(page).getByText('当前版本已是最新。').waitFor()
    check = () => ({
      status: 502,
      json: { code: 'UPDATE_CHECK_FAILED', message: '检查更新失败。请检查网络或使用离线发行文件。', retryable: false },
    })
    await area.getByRole('button', { name: '检查更新' }).click()
    await statusLine(page).getByText('检查更新失败。请检查网络或使用离线发行文件。').waitFor()
    await shots(page, 'check-failed')

    // Turning the automatic check on checks at once; its offer shows here and on the rail.
    check = () => ({ json: { ...status, available: release } })
    const before = checks
    await autoCheck.click()
    await area.getByText('Velk 9.9.0').waitFor()
    assert.equal(checks, before + 1)
    assert.equal(await page.evaluate(() => localStorage.getItem('velk.updates.check-automatically')), 'true')
    await page.getByRole('img', { name: '有可用更新' }).waitFor()
    await area.getByText('velk-9.9.0-linux-amd64').waitFor()

    // The download task, for real: this build has no update key, so it fails with the task's message.
    await area.getByRole('button', { name: '获取已签名的更新' }).click()
    await statusLine(page).getByText('无法验证更新清单，请检查网络。').waitFor({ timeout: 15_000 })
    await shots(page, 'offer')

    // A download that stages a release, from a stubbed task record.
    await page.route('**/api/v1/tasks', async (route) => {
      const body = route.request().postDataJSON()
      assert.equal(body.kind, 'download_update')
      assert.match(body.requestId, /^[0-9a-f]{32}$/)
      await route.fulfill({
        status: 202,
        json: {
          id: 'task-1', kind: 'download_update', status: 'succeeded', phase: '更新文件已校验', completed: 2, total: 2,
          createdAt: '2026-12-26T10:00:00Z', updatedAt: '2026-12-26T10:00:01Z', version: 4,
          result: { stageId, version: '9.9.0', filename: 'velk-9.9.0-linux-amd64', canInstall: true },
        },
      })
    })
    await area.getByRole('button', { name: '获取已签名的更新' }).click()
    await statusLine(page).getByText('更新文件已通过签名及 SHA-256 校验。').waitFor()
    await area.getByText('已校验版本 9.9.0').waitFor()
    const installButton = area.getByRole('button', { name: '安装并重启' })
    assert.equal(await area.getByText('保存发行文件').count(), 0)
    await shots(page, 'staged')

    // The install, refused for real (the stage is unknown to the server), then started from a stub.
    await installButton.click()
    await statusLine(page).getByText('当前构建未配置发行公钥。').waitFor()
    let installs = 0
    await page.route(`**/api/v1/updates/install/${stageId}`, (route) => {
      installs++
      return route.fulfill({ status: 202, json: { restarting: true } })
    })
    await installButton.click()
    await statusLine(page).getByText('正在退出并替换应用。').waitFor()
    assert.equal(installs, 1)
    for (const name of ['检查更新', '获取已签名的更新', '安装并重启', '校验文件']) {
      assert.equal(await area.getByRole('button', { name }).isDisabled(), true, `${name} stays disabled`)
    }
    await shots(page, 'install-started')
  } finally {
    await context.close()
  }
}

// The "server" edition with a key: offline files and the drain while a download waits.
async function checkServerEdition(browser, baseURL) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 860 } })
  try {
    const page = await context.newPage()
    const status = { configured: true, online: true, canInstall: false, serverMaintenance: true, currentVersion: '1.0.5' }
    await page.route(/\/api\/v1\/updates(\?check=1)?$/, (route) =>
      route.fulfill({ json: route.request().url().endsWith('?check=1') ? { ...status, available: release } : status }),
    )
    await page.goto(baseURL + '/#/settings')
    await waitReady(page)
    await openGeneral(page)
    const area = updates(page)
    await area.getByRole('button', { name: '进入维护' }).waitFor()

    // Offline files: the real server refuses them (no key in this build), a stub stages them.
    await page.getByLabel('签名清单').setInputFiles({ name: 'manifest.json', mimeType: 'application/json', buffer: Buffer.from('{"signed":{}}') })
    const verify = area.getByRole('button', { name: '校验文件' })
    assert.equal(await verify.isDisabled(), true, 'the release file is still missing')
    await page.getByLabel('发行文件').setInputFiles({ name: 'velk-9.9.0-linux-amd64', mimeType: 'application/octet-stream', buffer: Buffer.from('release bytes') })
    await area.getByText('manifest.json').waitFor()
    await shots(page, 'offline-chosen')
    await verify.click()
    await statusLine(page).getByText('当前构建未配置发行公钥。').waitFor()

    let posted = ''
    await page.route('**/api/v1/updates/offline', async (route) => {
      posted = route.request().postDataBuffer().toString('latin1')
      await route.fulfill({ status: 201, json: { stageId, version: '9.9.0', filename: 'velk-9.9.0-linux-amd64', canInstall: false } })
    })
    await verify.click()
    await statusLine(page).getByText('离线更新文件已通过签名及 SHA-256 校验。').waitFor()
    const manifestAt = posted.indexOf('name="manifest"')
    const artifactAt = posted.indexOf('name="artifact"; filename="velk-9.9.0-linux-amd64"')
    assert.ok(manifestAt >= 0 && artifactAt > manifestAt, 'the manifest part comes first, the release under its own name')
    assert.ok(posted.includes('{"signed":{}}') && posted.includes('release bytes'))
    const save = area.getByRole('link', { name: '保存发行文件' })
    assert.equal(await save.getAttribute('href'), `/api/v1/updates/download/${stageId}`)
    assert.equal(await save.getAttribute('download'), 'velk-9.9.0-linux-amd64')
    assert.equal(await area.getByRole('button', { name: '安装并重启' }).count(), 0, 'the server edition never installs')
    await shots(page, 'server-staged')

    // A download asked for while the server drains waits for the drain to end.
    await area.getByRole('button', { name: '检查更新' }).click()
    await area.getByText('Velk 9.9.0').waitFor()
    await area.getByRole('button', { name: '进入维护' }).click()
    await area.getByText('任务已完成，可以在服务主机升级。').waitFor()
    let submissions = 0
    page.on('request', (request) => {
      if (request.method() === 'POST' && request.url().endsWith('/api/v1/tasks')) submissions++
    })
    await area.getByRole('button', { name: '获取已签名的更新' }).click()
    await page.waitForFunction(() => document.querySelector('.updates__status')?.textContent === '正在准备更新文件…')
    await waitUntil(() => submissions >= 2, { what: 'a second submission' })
    assert.ok(submissions >= 2, 'the refused submission is posted again')
    assert.equal(await textOf(statusLine(page)), '正在准备更新文件…')
    assert.equal(await area.getByRole('button', { name: '进入维护' }).count(), 0)
    await shots(page, 'download-while-draining')
    await area.getByRole('button', { name: '恢复接收任务' }).click()
    await statusLine(page).getByText('无法验证更新清单，请检查网络。').waitFor({ timeout: 15_000 })
    await page.setViewportSize({ width: 560, height: 1000 })
    await shots(page, 'narrow')
  } finally {
    await context.close()
  }
}

// Accounts: a viewer sees the account line and no maintenance; logging out.
async function checkViewer(browser, baseURL, token) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 } })
  try {
    const page = await context.newPage()
    await page.goto(baseURL + '/#/settings')
    await waitLogin(page)
    await logIn(page, token, 'vic')
    await waitReady(page)
    await openGeneral(page)
    const account = page.locator('.row', { hasText: '当前账号' })
    await account.getByText('Vic · 查看员').waitFor()
    const area = updates(page)
    assert.equal(await textOf(area.getByText(/^当前版本 /)).then((t) => t.endsWith(' · 此构建未配置更新公钥')), true)
    // The rows would come with the client's answers: all of them are in.
    await waitForIdle(page)
    assert.equal(await area.getByText('服务器维护').count(), 0, 'no maintenance rows for a viewer')
    assert.equal(await area.getByRole('button', { name: '进入维护' }).count(), 0)
    await shots(page, 'general-viewer')

    // A logout that cannot reach the server keeps the session and says so.
    await page.route('**/api/v1/session', (route) => (route.request().method() === 'DELETE' ? route.abort() : route.fallback()))
    await account.getByRole('button', { name: '退出登录' }).click()
    await notice(page, '退出登录失败。').waitFor()
    assert.equal(await account.getByRole('button', { name: '退出登录' }).isDisabled(), false)
    await page.unroute('**/api/v1/session')

    const before = await page.evaluate(() => localStorage.getItem('velk.server-session.changed'))
    await account.getByRole('button', { name: '退出登录' }).click()
    await waitLogin(page)
    const after = await page.evaluate(() => localStorage.getItem('velk.server-session.changed'))
    assert.ok(Number(after) > Number(before ?? 0), 'the other tabs are told')
    const workspace = await page.evaluate(async () => (await fetch('/api/v1/workspace')).status)
    assert.equal(workspace, 401, 'the session ended on the server')
  } finally {
    await context.close()
  }
}

export default async function ({ browser, baseURL, startServer }) {
  await checkAppearance(browser, baseURL)
  await checkAdministrator(browser, baseURL)
  await checkConfigured(browser, baseURL)
  await checkServerEdition(browser, baseURL)

  const dir = mkdtempSync(join(tmpdir(), 'velk-settings-'))
  try {
    const vicToken = randomBytes(32).toString('hex')
    writeFileSync(join(dir, 'accounts.json'), JSON.stringify({
      accounts: [
        { username: 'Root', role: 'admin', tokenSha256: sha256(randomBytes(32).toString('hex')) },
        { username: 'Vic', role: 'viewer', tokenSha256: sha256(vicToken) },
      ],
    }))
    const accounts = await startServer(['-accounts-file', join(dir, 'accounts.json')])
    await checkViewer(browser, accounts.baseURL, vicToken)
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}
