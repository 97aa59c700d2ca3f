// Runs the browser tests against the real executable in headless Chromium.
//
//   node tests/browser/run.mjs BUILD_DIR [NAME.test.mjs ...]
//
// Each tests/browser/*.test.mjs exports `default async function (ctx)` with
// ctx = {browser, baseURL, startServer(args)}: `baseURL` is a server started
// for that file alone with a fresh data directory; `startServer` starts more
// (each is stopped with SIGINT when the file is done). A test fails by throwing.
//
// Everything the run writes lives in one temporary folder that is removed at
// the end: Chromium gets a HOME and XDG folders of its own there (it would
// otherwise leave a profile, crash reports and caches in the user's home
// folder), and the run's temporary folder is in it too, so Playwright's
// throwaway user data dir and the servers' data directories land there.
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

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGINT')
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS)
      await exited
      clearTimeout(timer)
    }
    rmSync(dataDir, { recursive: true, force: true })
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

async function main() {
  const [buildDir, ...only] = process.argv.slice(2)
  if (!buildDir) {
    console.error('usage: node tests/browser/run.mjs BUILD_DIR [NAME.test.mjs ...]')
    process.exit(2)
  }
  const binary = resolve(buildDir, 'velk')
  try {
    accessSync(binary, constants.X_OK)
  } catch {
    console.error(`browser tests: ${binary} does not exist; build it first`)
    process.exit(1)
  }
  const chromium = findOnPath(['chromium', 'chromium-browser'])
  if (!chromium) {
    console.error('browser tests: chromium was not found on PATH (scripts/setup installs it)')
    process.exit(1)
  }
  const require = createRequire(join(root, 'frontend', 'package.json'))
  let playwright
  try {
    playwright = require('playwright-core')
  } catch (err) {
    console.error(`browser tests: playwright-core is missing from frontend/node_modules (run scripts/setup): ${err.message}`)
    process.exit(1)
  }

  const files = readdirSync(here)
    .filter((name) => name.endsWith('.test.mjs'))
    .filter((name) => only.length === 0 || only.includes(name))
    .sort()
  const runDir = mkdtempSync(join(tmpdir(), 'velk-browser-run-'))
  // 'exit' also comes when Playwright ends the process on SIGINT or SIGTERM.
  process.on('exit', () => rmSync(runDir, { recursive: true, force: true }))
  const home = join(runDir, 'home')
  const temp = join(runDir, 'tmp')
  for (const dir of [home, temp]) mkdirSync(dir, { mode: 0o700 })
  // os.tmpdir() follows TMPDIR.
  process.env.TMPDIR = temp
  const browser = await playwright.chromium.launch({
    executablePath: chromium,
    headless: true,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_STATE_HOME: join(home, '.local', 'state'),
    },
  })
  let passed = 0
  let failed = 0
  try {
    for (const name of files) {
      const servers = []
      const startServer = async (args = []) => {
        const server = await startServerWith(binary, args)
        servers.push(server)
        return server
      }
      try {
        const test = (await import(pathToFileURL(join(here, name)).href)).default
        if (typeof test !== 'function') throw new Error('the file has no default export function')
        const { baseURL } = await startServer()
        await withTimeout(test({ browser, baseURL, startServer }), TEST_TIMEOUT_MS, name)
        passed++
        console.log(`ok   ${name}`)
      } catch (err) {
        failed++
        console.log(`FAIL ${name}: ${err?.stack ?? err}`)
      } finally {
        await Promise.all(servers.map((server) => server.stop()))
      }
    }
  } finally {
    await browser.close()
  }
  console.log(`${passed} passed, ${failed} failed`)
  process.exit(failed === 0 && files.length > 0 ? 0 : 1)
}

main().catch((err) => {
  console.error(`browser tests: ${err?.stack ?? err}`)
  process.exit(1)
})
