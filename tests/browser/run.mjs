// Runs the browser tests against the real executable in headless Chromium.
//
//   node tests/browser/run.mjs BUILD_DIR [NAME.test.mjs | PATH ...]
//
// Each tests/browser/*.test.mjs exports `default async function (ctx)` with
// ctx = {browser, baseURL, startServer(args)}: `baseURL` is a server started
// for that file alone with a fresh data directory; `startServer` starts more
// (each is stopped with SIGINT when the file is done). A test fails by throwing,
// and also by leaving a rejection unhandled or throwing from a callback while it
// runs: the run goes on with the next file either way. An argument with a slash
// names a test file outside tests/browser (the runner's own fixtures).
//
// Everything the run writes lives in one temporary folder that is removed at
// the end: Chromium gets a HOME and XDG folders of its own there (it would
// otherwise leave a profile, crash reports and caches in the user's home
// folder), and the run's temporary folder is in it too, so Playwright's
// throwaway user data dir and the servers' data directories land there.
// Servers still running are killed on every way out, signals included, and
// the closing line "N passed, N failed" is always printed.
import { spawn } from 'node:child_process'
import { accessSync, constants, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { delimiter, dirname, join, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const root = resolve(here, '..', '..')
const START_TIMEOUT_MS = 20_000
const STOP_TIMEOUT_MS = 8_000
const TEST_TIMEOUT_MS = 120_000

// Without a UTF-8 locale Chromium cannot write a download's Chinese name and
// psql falls back to another encoding; C.UTF-8 exists on every Debian. What the
// runner starts inherits this.
process.env.LANG = 'C.UTF-8'
process.env.LC_ALL = 'C.UTF-8'
delete process.env.LANGUAGE
process.env.PGCLIENTENCODING = 'UTF8'

// Servers not yet stopped, killed at once if the runner leaves early.
const liveServers = new Set()
process.on('exit', () => {
  for (const server of liveServers) server.kill()
})

function findOnPath(names) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (!dir) continue
    for (const name of names) {
      const candidate = join(dir, name)
      try {
        accessSync(candidate, constants.X_OK)
        return candidate
      } catch {
        // not here
      }
    }
  }
  return null
}

function startServerWith(binary, args) {
  const dataDir = mkdtempSync(join(tmpdir(), 'velk-browser-'))
  const child = spawn(binary, ['-listen', '127.0.0.1:0', '-data-dir', dataDir, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let stderr = ''
  child.stderr.setEncoding('utf8')
  child.stderr.on('data', (chunk) => {
    stderr += chunk
  })
  const exited = new Promise((resolveExit) => {
    child.once('exit', (code, signal) => resolveExit({ code, signal }))
  })

  const kill = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
    rmSync(dataDir, { recursive: true, force: true })
  }
  const handle = { kill }
  liveServers.add(handle)
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGINT')
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS)
      await exited
      clearTimeout(timer)
    }
    rmSync(dataDir, { recursive: true, force: true })
    liveServers.delete(handle)
  }

  const started = new Promise((resolveStart, rejectStart) => {
    let buffer = ''
    const timer = setTimeout(() => {
      rejectStart(new Error(`no start line within ${START_TIMEOUT_MS} ms; stderr: ${stderr.trim()}`))
    }, START_TIMEOUT_MS)
    child.stdout.setEncoding('utf8')
    child.stdout.on('data', (chunk) => {
      buffer += chunk
      for (const line of buffer.split('\n').slice(0, -1)) {
        const match = /^Velk \S+ (http:\/\/\S+)\s*$/.exec(line)
        if (match) {
          clearTimeout(timer)
          resolveStart(match[1])
        }
      }
      buffer = buffer.slice(buffer.lastIndexOf('\n') + 1)
    })
    child.once('error', (err) => {
      clearTimeout(timer)
      rejectStart(err)
    })
    exited.then(({ code, signal }) => {
      clearTimeout(timer)
      rejectStart(new Error(`server exited before its start line (${signal ?? code}); stderr: ${stderr.trim()}`))
    })
  })

  return started.then(
    (baseURL) => ({ baseURL, dataDir, process: child, stop, stderr: () => stderr }),
    async (err) => {
      await stop()
      throw err
    },
  )
}

function withTimeout(promise, ms, what) {
  let timer
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms)
    }),
  ]).finally(() => clearTimeout(timer))
}

// The file now running; a fault that no test code catches (an unhandled
// rejection, an exception thrown from a callback) is that file's failure.
let current = null
const strayErrors = []
function fault(err) {
  if (current) {
    current.errors.push(err)
    current.abort(err)
  } else {
    strayErrors.push(err)
  }
}
process.on('unhandledRejection', fault)
process.on('uncaughtException', fault)

let passed = 0
let failed = 0
let closingPrinted = false
function printClosingLine() {
  if (closingPrinted) return
  closingPrinted = true
  for (const err of strayErrors) {
    failed++
    console.log(`FAIL outside any test: ${err?.stack ?? err}`)
  }
  strayErrors.length = 0
  console.log(`${passed} passed, ${failed} failed`)
}

function describe(err) {
  return String(err?.stack ?? err)
}

async function main() {
  const [buildDir, ...only] = process.argv.slice(2)
  if (!buildDir) {
    console.error('usage: node tests/browser/run.mjs BUILD_DIR [NAME.test.mjs | PATH ...]')
    process.exit(2)
  }
  const binary = resolve(buildDir, 'velk')
  try {
    accessSync(binary, constants.X_OK)
  } catch {
    console.error(`browser tests: ${binary} does not exist; build it first`)
    failed++
    return
  }
  const chromium = findOnPath(['chromium', 'chromium-browser'])
  if (!chromium) {
    console.error('browser tests: chromium was not found on PATH (scripts/setup --test installs it)')
    failed++
    return
  }
  const require = createRequire(join(root, 'frontend', 'package.json'))
  let playwright
  try {
    playwright = require('playwright-core')
  } catch (err) {
    console.error(`browser tests: playwright-core is missing from frontend/node_modules (run scripts/setup): ${err.message}`)
    failed++
    return
  }

  const paths = only.filter((name) => name.includes('/')).map((name) => resolve(name))
  const names = only.filter((name) => !name.includes('/'))
  const files = [
    ...readdirSync(here)
      .filter((name) => name.endsWith('.test.mjs'))
      .filter((name) => only.length === 0 || names.includes(name))
      .sort()
      .map((name) => join(here, name)),
    ...paths,
  ]
  if (files.length === 0) {
    console.error('browser tests: no test file matched')
    failed++
    return
  }
  const runDir = mkdtempSync(join(tmpdir(), 'velk-browser-run-'))
  // Registered after the servers' handler, so their data directories go first.
  process.on('exit', () => rmSync(runDir, { recursive: true, force: true }))
  const home = join(runDir, 'home')
  const temp = join(runDir, 'tmp')
  for (const dir of [home, temp]) mkdirSync(dir, { mode: 0o700 })
  // os.tmpdir() follows TMPDIR.
  process.env.TMPDIR = temp
  const launch = () =>
    playwright.chromium.launch({
      executablePath: chromium,
      headless: true,
      // Crash reports would go to a folder of the user's; the signals are the
      // runner's to handle, so that it can stop its servers and report.
      args: ['--disable-crash-reporter', '--disable-breakpad'],
      handleSIGINT: false,
      handleSIGTERM: false,
      handleSIGHUP: false,
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, '.config'),
        XDG_CACHE_HOME: join(home, '.cache'),
        XDG_DATA_HOME: join(home, '.local', 'share'),
        XDG_STATE_HOME: join(home, '.local', 'state'),
      },
    })
  let browser = await launch()
  try {
    for (const file of files) {
      const name = file.startsWith(here + '/') ? file.slice(here.length + 1) : file
      const servers = []
      const startServer = async (args = []) => {
        const server = await startServerWith(binary, args)
        servers.push(server)
        return server
      }
      let abort
      const aborted = new Promise((_, reject) => {
        abort = reject
      })
      aborted.catch(() => {})
      current = { name, errors: [], abort }
      try {
        const test = (await import(pathToFileURL(file).href)).default
        if (typeof test !== 'function') throw new Error('the file has no default export function')
        const { baseURL } = await startServer()
        await withTimeout(Promise.race([test({ browser, baseURL, startServer }), aborted]), TEST_TIMEOUT_MS, name)
      } catch (err) {
        if (!current.errors.includes(err)) current.errors.unshift(err)
      } finally {
        // Closing the file's contexts ends what a failed test left waiting, so
        // that its late rejections land here and not in the next file.
        await Promise.allSettled(browser.contexts().map((context) => context.close()))
        await Promise.allSettled(servers.map((server) => server.stop()))
        await new Promise((settle) => setTimeout(settle, 50))
      }
      const { errors } = current
      current = null
      if (errors.length === 0) {
        passed++
        console.log(`ok   ${name}`)
      } else {
        failed++
        console.log(`FAIL ${name}: ${errors.map(describe).join('\n  and then: ')}`)
      }
      if (!browser.isConnected()) browser = await launch()
    }
  } finally {
    await browser.close().catch(() => {})
  }
}

async function interrupted(signal, code) {
  if (current) {
    current.errors.push(`the run was interrupted by ${signal}`)
    failed++
    console.log(`FAIL ${current.name}: ${current.errors.map(describe).join('\n  and then: ')}`)
    current = null
  }
  printClosingLine()
  // The 'exit' handlers kill the servers and remove the run's folder.
  process.exit(code)
}
process.once('SIGINT', () => interrupted('SIGINT', 130))
process.once('SIGTERM', () => interrupted('SIGTERM', 143))
process.once('SIGHUP', () => interrupted('SIGHUP', 129))

main().then(
  () => {
    printClosingLine()
    process.exit(failed === 0 && passed > 0 ? 0 : 1)
  },
  (err) => {
    console.error(`browser tests: ${err?.stack ?? err}`)
    failed++
    printClosingLine()
    process.exit(1)
  },
)
