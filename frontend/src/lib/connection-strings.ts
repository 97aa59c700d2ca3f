// Connection strings as a user writes them: built from the form's fields and
// read back, so that a custom string can be checked, stored without its
// secrets and turned into the fields it describes.
import type { Engine } from '@/api/records'

/** How a connection string is written for an engine. */
export type StringForm = 'mysql-tcp' | 'oceanbase-jdbc' | 'postgres'

export interface ConnectionTarget {
  host: string
  port: number
  username: string
  database: string
}

export type ParsedConnectionString =
  | { ok: true; target: ConnectionTarget; sanitized: string; password?: string }
  | { ok: false; error: string }

export function stringForm(engine: Engine | string, mode: string): StringForm {
  if (engine === 'OceanBase') return mode.toLowerCase().includes('oracle') ? 'oceanbase-jdbc' : 'mysql-tcp'
  return 'postgres'
}

export function stringHint(engine: Engine | string, form: StringForm): string {
  if (engine === 'OceanBase') {
    return form === 'oceanbase-jdbc'
      ? '使用 OceanBase Connector/J 格式。密码在上方单独填写。'
      : '可追加 timeout=5s 或 charset=utf8mb4。密码在上方单独填写。'
  }
  return '可追加 sslmode=require 或 connect_timeout=5。密码在上方单独填写。'
}

/** A host with ":" is an IPv6 address and stands in brackets. */
export function bracketHost(host: string): string {
  return host.includes(':') && !host.startsWith('[') ? `[${host}]` : host
}

function keyValue(value: string): string {
  if (value !== '' && !/[\s'\\]/.test(value)) return value
  return `'${value.replace(/['\\]/g, '\\$&')}'`
}

export function buildConnectionString(_engine: Engine | string, form: StringForm, target: ConnectionTarget): string {
  const host = bracketHost(target.host)
  switch (form) {
    case 'mysql-tcp':
      return `${target.username}@tcp(${host}:${target.port})/${encodeURIComponent(target.database)}`
    case 'oceanbase-jdbc':
      return (
        `jdbc:oceanbase://${host.replaceAll('%', '%25')}:${target.port}/${encodeURIComponent(target.database)}` +
        `?user=${encodeURIComponent(target.username)}`
      )
    case 'postgres':
      return (
        `host=${keyValue(host)} port=${target.port} user=${keyValue(target.username)} ` +
        `dbname=${keyValue(target.database)}`
      )
  }
}

/** A refusal with the text the user sees. */
class Refusal extends Error {}

const refuse = (message: string): never => {
  throw new Refusal(message)
}

const messages = {
  empty: '请输入连接字符串。',
  control: '连接串包含无效控制字符。',
  unreadable: '无法解析连接字符串。',
  hostMissing: '请输入主机地址。',
  ipv6: 'IPv6 地址无效。',
  host: '主机地址无效，且每条连接仅支持一个主机。',
  port: '端口必须是 1 至 65535 的整数。',
  encoding: '连接串中的 URL 编码无效。',
  bracketsNeeded: 'IPv6 地址应放在方括号内。',
  hostPort: '主机和端口格式无效。',
  bracketsIpv6: '方括号内应填写 IPv6 地址。',
  query: '查询参数应使用名称=值的格式。',
  dsn: 'OceanBase MySQL 模式请使用 user@tenant@tcp(主机:端口)/数据库。',
  dsnSlash: '数据库名称中的斜杠需使用 URL 编码。',
  url: '数据库 URL 格式无效。',
  scheme: '连接串协议与当前选择的数据库不匹配。',
  pairs: '连接参数应使用名称=值的格式。',
  escape: '连接参数中的转义不完整。',
  quote: '连接参数中的单引号未配对，或参数之间缺少空格。',
} as const

function decode(text: string, plusIsSpace = false): string {
  try {
    return decodeURIComponent(plusIsSpace ? text.replaceAll('+', ' ') : text)
  } catch {
    return refuse(messages.encoding)
  }
}

// White space, controls, DEL and the characters that would let one field
// name more than one host or smuggle in other settings.
// eslint-disable-next-line no-control-regex -- the controls are what it looks for
const badHostCharacter = /[\s\u0000-\u001f\u007f/\\?#@[\](),=%;]/

function readHost(raw: string): string {
  const host = raw.startsWith('[') && raw.endsWith(']') ? raw.slice(1, -1) : raw
  if (host === '') return refuse(messages.hostMissing)
  if (host.includes(':')) {
    const parts = host.split('%')
    if (parts.length > 2) return refuse(messages.ipv6)
    const [address, zone = ''] = parts as [string, string?]
    if (!/^[0-9A-Fa-f:.]+$/.test(address) || !/^[A-Za-z0-9_.-]*$/.test(zone)) return refuse(messages.ipv6)
    try {
      new URL(`http://[${address}]/`)
    } catch {
      return refuse(messages.ipv6)
    }
    return host
  }
  if (badHostCharacter.test(host)) return refuse(messages.host)
  return host
}

function readPort(text: string | undefined, fallback: number): number {
  if (text === undefined) return fallback
  if (!/^\d+$/.test(text)) return refuse(messages.port)
  const port = Number(text)
  if (port < 1 || port > 65535) return refuse(messages.port)
  return port
}

function readHostPort(text: string, fallback: number): { host: string; port: number } {
  if (text.startsWith('[')) {
    const close = text.indexOf(']')
    if (close < 0) return refuse(messages.bracketsNeeded)
    const rest = text.slice(close + 1)
    if (rest !== '' && !rest.startsWith(':')) return refuse(messages.hostPort)
    const inner = text.slice(1, close)
    if (!inner.includes(':')) return refuse(messages.bracketsIpv6)
    return { host: readHost(inner), port: readPort(rest === '' ? undefined : rest.slice(1), fallback) }
  }
  const colons = text.split(':').length - 1
  if (colons > 1) return refuse(messages.bracketsNeeded)
  const colon = text.indexOf(':')
  if (colon < 0) return { host: readHost(text), port: fallback }
  return { host: readHost(text.slice(0, colon)), port: readPort(text.slice(colon + 1), fallback) }
}

/** A secret never stays in a stored string: its value goes to the password field or nowhere. */
export function isSecretParameter(name: string): boolean {
  const key = name.toLowerCase().replace(/[_.-]/g, '')
  return (
    key.endsWith('password') ||
    key.endsWith('passphrase') ||
    ['pwd', 'passwd', 'token', 'accesstoken', 'refreshtoken', 'clientsecret'].includes(key)
  )
}

interface Parameters {
  /** Decoded values by lower-cased name; the last one of a name wins. */
  values: Map<string, string>
  /** The parts that are no secret, as written. */
  kept: string[]
}

function readQuery(query: string, plusIsSpace: boolean): Parameters {
  const values = new Map<string, string>()
  const kept: string[] = []
  for (const part of query.split('&')) {
    if (part === '') continue
    const equals = part.indexOf('=')
    if (equals < 1) return refuse(messages.query)
    const name = decode(part.slice(0, equals), plusIsSpace)
    values.set(name.toLowerCase(), decode(part.slice(equals + 1), plusIsSpace))
    if (!isSecretParameter(name)) kept.push(part)
  }
  return { values, kept }
}

const first = (values: Map<string, string>, ...names: string[]) =>
  names.map((name) => values.get(name)).find((value) => value !== undefined)

const nonEmpty = (value: string | undefined) => (value === undefined || value === '' ? undefined : value)

type Parsed = Extract<ParsedConnectionString, { ok: true }>

function readDsn(text: string): Parsed {
  const starts: number[] = []
  for (let at = text.indexOf('tcp('); at >= 0; at = text.indexOf('tcp(', at + 1)) {
    if (at === 0 || text[at - 1] === '@') starts.push(at)
  }
  if (starts.length !== 1) return refuse(messages.dsn)
  const start = starts[0]!
  const close = text.indexOf(')', start + 4)
  const address = close < 0 ? '' : text.slice(start + 4, close)
  if (close < 0 || address.includes('(') || !text.startsWith(')/', close)) return refuse(messages.dsn)

  const userInfo = start === 0 ? '' : text.slice(0, start - 1)
  const colon = userInfo.indexOf(':')
  const username = colon < 0 ? userInfo : userInfo.slice(0, colon)
  const userPassword = colon < 0 ? undefined : userInfo.slice(colon + 1)

  const tail = text.slice(close + 2)
  const question = tail.indexOf('?')
  const rawDatabase = question < 0 ? tail : tail.slice(0, question)
  if (rawDatabase.includes('/')) return refuse(messages.dsnSlash)
  const query = readQuery(question < 0 ? '' : tail.slice(question + 1), true)
  const { host, port } = readHostPort(address, 3306)
  const database = decode(rawDatabase)

  const sanitized =
    (username !== '' ? `${username}@` : '') +
    `tcp(${address})/${rawDatabase}` +
    (query.kept.length > 0 ? `?${query.kept.join('&')}` : '')
  const password = nonEmpty(userPassword) ?? nonEmpty(first(query.values, 'password', 'pwd'))
  return { ok: true, target: { host, port, username, database }, sanitized, password }
}

const urlShape = /^(jdbc:)?([A-Za-z][A-Za-z0-9+.-]*):\/\/([^/?#]*)([^?#]*)(?:\?([^#]*))?$/i
const startsLikeUrl = /^(jdbc:)?[A-Za-z][A-Za-z0-9+.-]*:\/\//i

const schemes: Record<string, string[]> = {
  OceanBase: ['oceanbase'],
  KingbaseES: ['kingbase', 'kingbase8'],
  openGauss: ['postgresql', 'postgres'],
}

const defaultPorts: Record<string, number> = { OceanBase: 2881, KingbaseES: 54321, openGauss: 5432 }

function readUrl(engine: string, text: string): Parsed {
  const shape = urlShape.exec(text)
  if (!shape) return refuse(messages.url)
  const [, jdbc = '', scheme = '', authority = '', path = '', rawQuery = ''] = shape
  if (!(schemes[engine] ?? []).includes(scheme.toLowerCase())) return refuse(messages.scheme)
  const query = readQuery(rawQuery, engine === 'OceanBase')

  const at = authority.lastIndexOf('@')
  const userInfo = at < 0 ? '' : authority.slice(0, at)
  const hostPort = at < 0 ? authority : authority.slice(at + 1)
  const colon = userInfo.indexOf(':')
  const rawUser = colon < 0 ? userInfo : userInfo.slice(0, colon)
  const userPassword = colon < 0 ? undefined : decode(userInfo.slice(colon + 1))

  let { host, port } = readHostPort(decode(hostPort), defaultPorts[engine] ?? 0)
  let database = decode(path.replace(/^\//, ''))
  if (engine !== 'OceanBase') {
    const hostParameter = query.values.get('host')
    if (hostParameter !== undefined) host = readHost(hostParameter)
    const portParameter = query.values.get('port')
    if (portParameter !== undefined) port = readPort(portParameter, port)
    const dbname = query.values.get('dbname')
    if (dbname !== undefined) database = dbname
  }
  const username = first(query.values, 'user', 'username') ?? decode(rawUser)

  const sanitized =
    `${jdbc}${scheme}://` +
    (rawUser !== '' ? `${rawUser}@` : '') +
    `${hostPort}${path}` +
    (query.kept.length > 0 ? `?${query.kept.join('&')}` : '')
  const password = nonEmpty(first(query.values, 'password', 'pwd')) ?? nonEmpty(userPassword)
  return { ok: true, target: { host, port, username, database }, sanitized, password }
}

function readKeyValue(engine: string, text: string): Parsed {
  const values = new Map<string, string>()
  const kept: string[] = []
  let at = 0
  const space = () => {
    while (at < text.length && /\s/.test(text[at]!)) at++
  }
  space()
  while (at < text.length) {
    const start = at
    const name = /^[A-Za-z0-9_.-]+/.exec(text.slice(at))?.[0]
    if (name === undefined) return refuse(messages.pairs)
    at += name.length
    while (text[at] === ' ') at++
    if (text[at] !== '=') return refuse(messages.pairs)
    at++
    let value = ''
    if (text[at] === "'") {
      at++
      let closed = false
      while (at < text.length) {
        const char = text[at]!
        if (char === '\\') {
          if (at + 1 >= text.length) return refuse(messages.escape)
          value += text[at + 1]
          at += 2
        } else if (char === "'") {
          at++
          closed = true
          break
        } else {
          value += char
          at++
        }
      }
      if (!closed || (at < text.length && !/\s/.test(text[at]!))) return refuse(messages.quote)
    } else {
      while (at < text.length && !/\s/.test(text[at]!)) {
        if (text[at] === '\\') {
          if (at + 1 >= text.length) return refuse(messages.escape)
          value += text[at + 1]
          at += 2
        } else {
          value += text[at]
          at++
        }
      }
    }
    values.set(name.toLowerCase(), value)
    if (!isSecretParameter(name)) kept.push(text.slice(start, at))
    space()
  }
  const host = readHost(values.get('host') ?? '')
  const port = readPort(values.get('port'), defaultPorts[engine] ?? 0)
  const username = first(values, 'user', 'username') ?? ''
  const database = first(values, 'dbname', 'database') ?? ''
  const password = nonEmpty(first(values, 'password', 'pwd'))
  return { ok: true, target: { host, port, username, database }, sanitized: kept.join(' '), password }
}

export function parseConnectionString(engine: Engine | string, form: StringForm, input: string): ParsedConnectionString {
  const text = input.trim()
  if (text === '') return { ok: false, error: messages.empty }
  if (text.includes('\u0000')) return { ok: false, error: messages.control }
  try {
    let parsed: Parsed
    if (form === 'mysql-tcp') parsed = readDsn(text)
    else if (form === 'oceanbase-jdbc' || startsLikeUrl.test(text)) parsed = readUrl(engine, text)
    else parsed = readKeyValue(engine, text)
    if (parsed.password === undefined) delete parsed.password
    return parsed
  } catch (error) {
    return { ok: false, error: error instanceof Refusal ? error.message : messages.unreadable }
  }
}
