// Helpers shared by the browser tests of the web client.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'

/**
 * Saves a screenshot when VELK_SCREENSHOT_DIR names a folder, so that the
 * shell's states can be looked at after a run.
 */
export async function screenshot(page, name) {
  const dir = process.env.VELK_SCREENSHOT_DIR
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  await page.screenshot({ path: join(dir, `${name}.png`) })
}

export const rail = (page) => page.getByRole('navigation', { name: '主导航' })
export const loginHeading = (page) => page.getByRole('heading', { name: '登录 Velk' })

/** Waits until the page shows the ready frame. */
export async function waitReady(page) {
  await rail(page).waitFor({ state: 'visible', timeout: 10_000 })
}

export async function waitLogin(page) {
  await loginHeading(page).waitFor({ state: 'visible', timeout: 10_000 })
}

export async function logIn(page, token, account) {
  if (account !== undefined) await page.getByLabel('账号').fill(account)
  await page.getByLabel('访问口令').fill(token)
  await page.getByRole('button', { name: '登录' }).click()
}

/** Picks the option of a Naive UI select (by its input id) that shows `text`. */
export async function choose(page, id, text) {
  const input = page.locator(`#${id}`)
  await input.click()
  await page.keyboard.press('Control+A')
  await page.keyboard.type(text)
  await page.locator('.n-base-select-option--pending:visible', { hasText: text }).waitFor()
  await page.keyboard.press('Enter')
}

/**
 * Opens `url` in a new context and waits for the ready frame. Uncaught page
 * errors are collected in `errors`; `clipboard` grants clipboard access.
 * The context is closed again when the page never becomes ready.
 */
export async function openWorkspace(browser, url, { clipboard = false, ...options } = {}) {
  const context = await browser.newContext(options)
  try {
    if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'])
    const page = await context.newPage()
    const errors = []
    page.on('pageerror', (error) => errors.push(error.message))
    await page.goto(url)
    await waitReady(page)
    return { context, page, errors }
  } catch (error) {
    await context.close()
    throw error
  }
}
