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
    trackRequests(page)
    await page.goto(url)
    await waitReady(page)
    return { context, page, errors }
  } catch (error) {
    await context.close()
    throw error
  }
}

// Requests of the client in flight, per page. The event stream stays open for
// the page's life and is no work in progress.
const inFlight = new WeakMap()

/**
 * Starts counting a page's requests; waitForIdle does it on first use, and
 * openWorkspace before the first load, so that no early request is missed.
 */
export function trackRequests(page) {
  let open = inFlight.get(page)
  if (open) return open
  open = { requests: new Set(), drained: new Set() }
  inFlight.set(page, open)
  const end = (request) => {
    open.requests.delete(request)
    if (open.requests.size > 0) return
    for (const resolve of open.drained) resolve()
    open.drained.clear()
  }
  page.on('request', (request) => {
    if (['fetch', 'xhr'].includes(request.resourceType())) open.requests.add(request)
  })
  page.on('requestfinished', end)
  page.on('requestfailed', end)
  return open
}

function drained(open, ms) {
  if (open.requests.size === 0) return Promise.resolve(true)
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      open.drained.delete(done)
      resolve(false)
    }, ms)
    const done = () => {
      clearTimeout(timer)
      resolve(true)
    }
    open.drained.add(done)
  })
}

// What is moving in the page: finite CSS animations and transitions, and
// elements that Vue's <Transition> moves in or out (its classes come a frame
// before the animation does). Endless ones (spinners) never end, so they do
// not count. Called once a frame with the same `round`, it is true from the
// second frame on end with nothing moving. Self-contained: it runs in the page.
function stillFor(round) {
  const classed = [...document.querySelectorAll('[class*="-enter-"], [class*="-leave-"]')]
    .map((e) => [...e.classList].find((c) => /-(enter|leave)-(from|active|to)$/.test(c)))
    .filter(Boolean)
  const running = document
    .getAnimations()
    .filter((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity)
    .map((a) => a.animationName ?? a.transitionProperty ?? 'animation')
  const moving = [...classed, ...running]
  if (round === null) return moving
  const seen = window.__velkStill?.round === round ? window.__velkStill.frames : -1
  window.__velkStill = { round, frames: moving.length > 0 ? 0 : seen + 1 }
  return window.__velkStill.frames >= 2
}

let rounds = 0

/**
 * Waits until the client has nothing left to do that the eye could see: no
 * request in flight and nothing moving for two frames on end, with no request
 * started meanwhile. A request held by page.route keeps it waiting.
 */
export async function waitForIdle(page, { timeout = 10_000 } = {}) {
  const open = trackRequests(page)
  const deadline = Date.now() + timeout
  for (;;) {
    if (!(await drained(open, Math.max(deadline - Date.now(), 0)))) {
      const pending = [...open.requests].map((request) => `${request.method()} ${request.url()}`)
      throw new Error(`requests still in flight after ${timeout} ms: ${pending.join(', ')}`)
    }
    const still = await page
      .waitForFunction(stillFor, ++rounds, { polling: 'raf', timeout: Math.max(deadline - Date.now(), 1) })
      .then(
        () => true,
        () => false,
      )
    if (!still) {
      const moving = await page.evaluate(stillFor, null)
      throw new Error(`the page was still moving after ${timeout} ms: ${moving.join(', ')}`)
    }
    if (open.requests.size === 0) return
  }
}

/**
 * Polls `check` (async, in Node) until it gives a value other than undefined,
 * null or false, and returns it; gives up with `what` after `timeout` ms.
 */
export async function waitUntil(check, { timeout = 10_000, interval = 100, what = 'the condition' } = {}) {
  const deadline = Date.now() + timeout
  for (;;) {
    const value = await check()
    if (value !== undefined && value !== null && value !== false) return value
    if (Date.now() >= deadline) throw new Error(`${what} did not come within ${timeout} ms`)
    await new Promise((resolve) => setTimeout(resolve, interval))
  }
}
