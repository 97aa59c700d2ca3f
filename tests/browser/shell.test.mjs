import assert from 'node:assert/strict'
import { rail, screenshot, waitForIdle, waitReady } from './support.mjs'

// Local mode: the frame opens without a login, with its rail, pages, hash
// routes and theme, and the built files carry their right types.
async function checkPages(browser, baseURL) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, colorScheme: 'light' })
  const page = await context.newPage()
  const scripts = []
  const errors = []
  page.on('pageerror', (error) => errors.push(error.message))
  page.on('response', (response) => {
    // Reloads may answer 304 without a body; the first answers carry the type.
    if (new URL(response.url()).pathname.startsWith('/assets/') && response.status() === 200) scripts.push(response)
  })
  try {
    const index = await page.goto(baseURL + '/')
    assert.equal(index.headers()['x-content-type-options'], 'nosniff')
    await waitReady(page)
    assert.equal(new URL(page.url()).hash, '#/sync')
    assert.equal(await page.title(), 'Velk · 同步')
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light')
    assert.equal(await page.evaluate(() => localStorage.getItem('velk.theme')), 'system')
    await page.getByRole('main', { name: '同步' }).waitFor()
    const icon = await page.evaluate(() => {
      const link = document.querySelector('link[rel="icon"]')
      return link && { type: link.type, sizes: link.getAttribute('sizes'), href: link.getAttribute('href') }
    })
    assert.equal(icon.type, 'image/svg+xml')
    assert.equal(icon.sizes, 'any')
    await screenshot(page, 'local-light')

    // The page modules are loaded on their first visit and then kept.
    const chunk = (name) => scripts.some((r) => new RegExp(`/assets/${name}-[^/]*\\.js$`).test(r.url()))
    assert.equal(chunk('versions'), false)
    await rail(page).getByRole('button', { name: '版本' }).click()
    await page.getByRole('main', { name: '版本' }).waitFor()
    assert.equal(new URL(page.url()).hash, '#/versions')
    assert.equal(await page.title(), 'Velk · 版本')
    assert.equal(chunk('versions'), true)
    await rail(page).getByRole('button', { name: '规则' }).click()
    await page.getByRole('main', { name: '规则' }).waitFor()
    await rail(page).getByRole('button', { name: '设置' }).click()
    await page.getByRole('main', { name: '设置' }).waitFor()
    await rail(page).getByRole('button', { name: '版本' }).click()
    // Kept, only hidden: every page visited so far is still in the document.
    assert.equal(await page.getByRole('heading', { name: '规则', includeHidden: true }).count(), 1)
    assert.equal(await page.getByRole('heading', { name: '规则', includeHidden: true }).isVisible(), false)

    for (const [hash, shown, after] of [
      ['#settings', '设置', '#/settings'],
      ['#/unknown', '同步', '#/sync'],
      ['#//rules', '同步', '#/sync'],
      ['#/rules', '规则', '#/rules'],
    ]) {
      await page.evaluate((h) => {
        location.hash = h
      }, hash)
      await page.waitForFunction((h) => location.hash === h, after)
      assert.equal(await page.title(), `Velk · ${shown}`, hash)
    }

    // The tooltip of a rail button opens to its right.
    await rail(page).getByRole('button', { name: '同步' }).hover()
    const tip = page.locator('.n-tooltip', { hasText: '同步' })
    await tip.waitFor({ state: 'visible' })
    const [button, tipBox] = [await rail(page).getByRole('button', { name: '同步' }).boundingBox(), await tip.boundingBox()]
    assert.ok(tipBox.x >= button.x + button.width, 'the tooltip stands right of the rail')

    await page.getByRole('button', { name: '新建连接' }).click()
    const dialog = page.getByRole('dialog')
    await dialog.waitFor()
    assert.match(await dialog.innerText(), /新建连接/)
    await waitForIdle(page)
    await screenshot(page, 'connection-dialog-light')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'hidden' })

    // A reload comes back on the same page; a stored theme applies before the modules run.
    await page.evaluate(() => localStorage.setItem('velk.theme', 'dark'))
    await page.reload()
    await waitReady(page)
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark')
    assert.equal(await page.title(), 'Velk · 规则')
    await screenshot(page, 'local-dark-rules')
    await page.evaluate(() => localStorage.setItem('velk.theme', 'blue'))
    await page.reload()
    await waitReady(page)
    assert.equal(await page.evaluate(() => localStorage.getItem('velk.theme')), 'system')
    assert.equal(await page.evaluate(() => document.documentElement.style.colorScheme), 'light')

    for (const response of scripts) {
      const path = new URL(response.url()).pathname
      const type = response.headers()['content-type']
      const expected = path.endsWith('.js') ? 'text/javascript' : path.endsWith('.css') ? 'text/css' : 'image/svg+xml'
      assert.ok(type?.startsWith(expected), `${path} is served as ${type}`)
      assert.equal(response.headers()['x-content-type-options'], 'nosniff', path)
    }
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
}

// "system" follows the operating system's scheme without a reload.
async function checkSystemTheme(browser, baseURL) {
  const context = await browser.newContext({ colorScheme: 'light' })
  const page = await context.newPage()
  try {
    await page.goto(baseURL + '/')
    await waitReady(page)
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light')
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    const background = await page.evaluate(() => getComputedStyle(document.querySelector('.frame__work')).backgroundColor)
    assert.equal(background, 'rgb(24, 24, 24)')
    await screenshot(page, 'local-dark')
  } finally {
    await context.close()
  }
}

// A workspace call that fails shows its text and "重新连接", which tries again.
async function checkBackendError(browser, baseURL) {
  for (const scheme of ['light', 'dark']) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, colorScheme: scheme })
    const page = await context.newPage()
    try {
      let broken = true
      let answerFirst
      const firstHeld = new Promise((resolve) => (answerFirst = resolve))
      let held = 0
      await page.route('**/api/v1/workspace', async (route) => {
        if (held++ === 0) await firstHeld
        return broken
          ? route.fulfill({
              status: 500,
              contentType: 'application/json',
              body: JSON.stringify({ code: 'STORE_FAILED', message: '读取工作区失败。', retryable: false }),
            })
          : route.continue()
      })
      await page.goto(baseURL + '/')
      await page.getByRole('status').filter({ hasText: '正在打开 Velk 工作区…' }).waitFor()
      await screenshot(page, `opening-${scheme}`)
      answerFirst()
      const alert = page.getByRole('alert')
      await alert.waitFor()
      assert.equal((await alert.innerText()).trim(), '读取工作区失败。')
      await screenshot(page, `backend-error-${scheme}`)
      await page.unroute('**/api/v1/workspace')
      await page.route('**/api/v1/workspace', (route) => route.abort('connectionrefused'))
      await page.getByRole('button', { name: '重新连接' }).click()
      await page.waitForFunction(() => document.querySelector('[role="alert"]')?.textContent.includes('无法连接 Velk 服务。'))
      await page.unroute('**/api/v1/workspace')
      broken = false
      await page.getByRole('button', { name: '重新连接' }).click()
      await waitReady(page)
    } finally {
      await context.close()
    }
  }
}

// With the automatic check on, a newer release puts a dot on the settings button.
async function checkUpdateDot(browser, baseURL) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 } })
  const page = await context.newPage()
  try {
    await page.goto(baseURL + '/')
    await waitReady(page)
    assert.equal(await page.getByRole('img', { name: '有可用更新' }).count(), 0, 'no check while the setting is missing')
    await page.evaluate(() => localStorage.setItem('velk.updates.check-automatically', 'true'))
    const release = { version: '1.0.6', sequence: 7, artifact: { filename: 'velk-1.0.6.zip' } }
    const checks = []
    await page.route('**/api/v1/updates?check=1', (route) => {
      checks.push(route.request().url())
      return route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ configured: true, online: true, canInstall: false, serverMaintenance: true, currentVersion: '1.0.5', available: release }),
      })
    })
    await page.reload()
    await page.getByRole('img', { name: '有可用更新' }).waitFor()
    assert.equal(checks.length, 1)
    await screenshot(page, 'update-available')
  } finally {
    await context.close()
  }
}

export default async function ({ browser, baseURL }) {
  await checkUpdateDot(browser, baseURL)
  await checkPages(browser, baseURL)
  await checkSystemTheme(browser, baseURL)
  await checkBackendError(browser, baseURL)
}
