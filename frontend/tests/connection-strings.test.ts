import { describe, expect, it } from 'vitest'
import {
  buildConnectionString,
  parseConnectionString,
  stringForm,
  stringHint,
  type ConnectionTarget,
  type StringForm,
} from '@/lib/connection-strings'

const target = (host: string, port: number, username: string, database: string): ConnectionTarget => ({
  host,
  port,
  username,
  database,
})

describe('stringForm and hint', () => {
  it.each([
    ['OceanBase', 'MySQL 兼容', 'mysql-tcp'],
    ['OceanBase', 'Oracle 兼容', 'oceanbase-jdbc'],
    ['OceanBase', 'ORACLE', 'oceanbase-jdbc'],
    ['KingbaseES', 'Oracle 兼容', 'postgres'],
    ['openGauss', 'B 模式', 'postgres'],
  ])('%s in %s writes %s', (engine, mode, form) => {
    expect(stringForm(engine, mode)).toBe(form)
  })

  it.each([
    ['OceanBase', 'oceanbase-jdbc', '使用 OceanBase Connector/J 格式。密码在上方单独填写。'],
    ['OceanBase', 'mysql-tcp', '可追加 timeout=5s 或 charset=utf8mb4。密码在上方单独填写。'],
    ['KingbaseES', 'postgres', '可追加 sslmode=require 或 connect_timeout=5。密码在上方单独填写。'],
    ['openGauss', 'postgres', '可追加 sslmode=require 或 connect_timeout=5。密码在上方单独填写。'],
  ] as const)('%s %s hint', (engine, form, hint) => {
    expect(stringHint(engine, form)).toBe(hint)
  })
})

describe('buildConnectionString', () => {
  it.each<[string, StringForm, ConnectionTarget, string]>([
    ['OceanBase', 'mysql-tcp', target('h', 2881, 'u@t', 'db'), 'u@t@tcp(h:2881)/db'],
    ['OceanBase', 'mysql-tcp', target('::1', 2881, 'u', 'my db/x'), 'u@tcp([::1]:2881)/my%20db%2Fx'],
    ['OceanBase', 'mysql-tcp', target('[::1]', 2881, 'u', ''), 'u@tcp([::1]:2881)/'],
    ['OceanBase', 'oceanbase-jdbc', target('h', 2881, 'u@t', 'db'), 'jdbc:oceanbase://h:2881/db?user=u%40t'],
    ['OceanBase', 'oceanbase-jdbc', target('fe80::1%eth0', 2881, 'u', 'a b'), 'jdbc:oceanbase://[fe80::1%25eth0]:2881/a%20b?user=u'],
    ['openGauss', 'postgres', target('h', 5432, 'u', 'db'), 'host=h port=5432 user=u dbname=db'],
    ['openGauss', 'postgres', target('::1', 5432, 'u', ''), "host=[::1] port=5432 user=u dbname=''"],
    ['KingbaseES', 'postgres', target('h', 54321, "o'k", 'a b\\c'), "host=h port=54321 user='o\\'k' dbname='a b\\\\c'"],
    ['KingbaseES', 'postgres', target('', 0, '', ''), "host='' port=0 user='' dbname=''"],
  ])('%s %s %j', (engine, form, fields, expected) => {
    expect(buildConnectionString(engine, form, fields)).toBe(expected)
  })

  it.each<[string, StringForm, ConnectionTarget]>([
    ['OceanBase', 'mysql-tcp', target('db.example', 3306, 'root@sys', 'shop floor')],
    ['OceanBase', 'oceanbase-jdbc', target('fe80::1%eth0', 2881, 'a&b', 'x?y')],
    ['openGauss', 'postgres', target('10.0.0.5', 5432, "it's", 'd\\b')],
    ['KingbaseES', 'postgres', target('::1', 54321, 'sys', '')],
  ])('%s %s reads back what it wrote', (engine, form, fields) => {
    const parsed = parseConnectionString(engine, form, buildConnectionString(engine, form, fields))
    expect(parsed).toMatchObject({ ok: true, target: { ...fields, host: fields.host.replace(/^\[|\]$/g, '') } })
  })
})

type Case = [string, string, StringForm, string, object]

const ok = (host: string, port: number, username: string, database: string, sanitized: string, password?: string) => ({
  ok: true,
  target: target(host, port, username, database),
  sanitized,
  ...(password === undefined ? {} : { password }),
})
const no = (error: string) => ({ ok: false, error })

describe('parseConnectionString: DSN (OceanBase MySQL mode)', () => {
  it.each<Case>([
    ['tenant user, default port', 'OceanBase', 'mysql-tcp', 'u@t@tcp(h)/db', ok('h', 3306, 'u@t', 'db', 'u@t@tcp(h)/db')],
    ['surrounding blanks', 'OceanBase', 'mysql-tcp', '  u@tcp(h:2881)/db  ', ok('h', 2881, 'u', 'db', 'u@tcp(h:2881)/db')],
    [
      'password in the user information',
      'OceanBase',
      'mysql-tcp',
      'u@t:s3cr:et@tcp(h:2881)/db?tls=true',
      ok('h', 2881, 'u@t', 'db', 'u@t@tcp(h:2881)/db?tls=true', 's3cr:et'),
    ],
    [
      'secret parameters dropped, the rest kept as written',
      'OceanBase',
      'mysql-tcp',
      'u@tcp(h:2881)/my%20db?charset=utf8mb4&pwd=x&timeout=5s&access_token=t&&Client-Secret=c',
      ok('h', 2881, 'u', 'my db', 'u@tcp(h:2881)/my%20db?charset=utf8mb4&timeout=5s', 'x'),
    ],
    [
      'the parameter "password" before "pwd", decoded with "+" as a space',
      'OceanBase',
      'mysql-tcp',
      'u@tcp(h)/db?pwd=a&password=b+c%21',
      ok('h', 3306, 'u', 'db', 'u@tcp(h)/db', 'b c!'),
    ],
    ['no user', 'OceanBase', 'mysql-tcp', 'tcp([::1]:2881)/', ok('::1', 2881, '', '', 'tcp([::1]:2881)/')],
    ['a URL is no DSN', 'OceanBase', 'mysql-tcp', 'jdbc:oceanbase://h:2881/db', no('OceanBase MySQL 模式请使用 user@tenant@tcp(主机:端口)/数据库。')],
    ['two tcp( parts', 'OceanBase', 'mysql-tcp', 'u@tcp(h)/@tcp(g)/db', no('OceanBase MySQL 模式请使用 user@tenant@tcp(主机:端口)/数据库。')],
    ['tcp( not behind @', 'OceanBase', 'mysql-tcp', 'utcp(h)/db', no('OceanBase MySQL 模式请使用 user@tenant@tcp(主机:端口)/数据库。')],
    ['parenthesis inside', 'OceanBase', 'mysql-tcp', 'u@tcp(h(1))/db', no('OceanBase MySQL 模式请使用 user@tenant@tcp(主机:端口)/数据库。')],
    ['no ")/"', 'OceanBase', 'mysql-tcp', 'u@tcp(h)db', no('OceanBase MySQL 模式请使用 user@tenant@tcp(主机:端口)/数据库。')],
    ['slash in the database', 'OceanBase', 'mysql-tcp', 'u@tcp(h)/a/b', no('数据库名称中的斜杠需使用 URL 编码。')],
    ['bad escape in the database', 'OceanBase', 'mysql-tcp', 'u@tcp(h)/a%zz', no('连接串中的 URL 编码无效。')],
    ['parameter without name', 'OceanBase', 'mysql-tcp', 'u@tcp(h)/db?=x', no('查询参数应使用名称=值的格式。')],
    ['parameter without "="', 'OceanBase', 'mysql-tcp', 'u@tcp(h)/db?tls', no('查询参数应使用名称=值的格式。')],
    ['empty address', 'OceanBase', 'mysql-tcp', 'u@tcp()/db', no('请输入主机地址。')],
    ['port 0', 'OceanBase', 'mysql-tcp', 'u@tcp(h:0)/db', no('端口必须是 1 至 65535 的整数。')],
    ['port 65536', 'OceanBase', 'mysql-tcp', 'u@tcp(h:65536)/db', no('端口必须是 1 至 65535 的整数。')],
    ['port of letters', 'OceanBase', 'mysql-tcp', 'u@tcp(h:x)/db', no('端口必须是 1 至 65535 的整数。')],
    ['unbracketed IPv6', 'OceanBase', 'mysql-tcp', 'u@tcp(::1)/db', no('IPv6 地址应放在方括号内。')],
    ['unclosed bracket', 'OceanBase', 'mysql-tcp', 'u@tcp([::1)/db', no('IPv6 地址应放在方括号内。')],
    ['text after the bracket', 'OceanBase', 'mysql-tcp', 'u@tcp([::1]x)/db', no('主机和端口格式无效。')],
    ['brackets around a name', 'OceanBase', 'mysql-tcp', 'u@tcp([db1]:1)/db', no('方括号内应填写 IPv6 地址。')],
    ['bad IPv6', 'OceanBase', 'mysql-tcp', 'u@tcp([::g]:1)/db', no('IPv6 地址无效。')],
    ['two zones', 'OceanBase', 'mysql-tcp', 'u@tcp([fe80::1%a%b]:1)/db', no('IPv6 地址无效。')],
    ['bad zone', 'OceanBase', 'mysql-tcp', 'u@tcp([fe80::1%a b]:1)/db', no('IPv6 地址无效。')],
    ['two hosts', 'OceanBase', 'mysql-tcp', 'u@tcp(a,b)/db', no('主机地址无效，且每条连接仅支持一个主机。')],
    ['host with "%"', 'OceanBase', 'mysql-tcp', 'u@tcp(a%b)/db', no('主机地址无效，且每条连接仅支持一个主机。')],
  ])('%s', (_, engine, form, text, expected) => {
    expect(parseConnectionString(engine, form, text)).toEqual(expected)
  })
})

describe('parseConnectionString: URL', () => {
  it.each<Case>([
    [
      'OceanBase JDBC with "+" as a space in values',
      'OceanBase',
      'oceanbase-jdbc',
      'jdbc:oceanbase://h/db?user=a+b&password=p+q&useSSL=true',
      ok('h', 2881, 'a b', 'db', 'jdbc:oceanbase://h/db?user=a+b&useSSL=true', 'p q'),
    ],
    [
      'OceanBase JDBC with an escaped zone',
      'OceanBase',
      'oceanbase-jdbc',
      'jdbc:oceanbase://[fe80::1%25eth0]:2882/a%20b?user=u',
      ok('fe80::1%eth0', 2882, 'u', 'a b', 'jdbc:oceanbase://[fe80::1%25eth0]:2882/a%20b?user=u'),
    ],
    [
      'KingbaseES password both in the user information and as a parameter',
      'KingbaseES',
      'postgres',
      'jdbc:kingbase8://sys:old@h:54322/app?password=new&sslmode=require',
      ok('h', 54322, 'sys', 'app', 'jdbc:kingbase8://sys@h:54322/app?sslmode=require', 'new'),
    ],
    [
      'KingbaseES password in the user information only, decoded',
      'KingbaseES',
      'postgres',
      'kingbase://sys:p%40ss@h/app',
      ok('h', 54321, 'sys', 'app', 'kingbase://sys@h/app', 'p@ss'),
    ],
    [
      'openGauss parameters override the authority; "+" stays',
      'openGauss',
      'postgres',
      'postgresql://u@a:1/x?host=b&port=2&dbname=y+z&user=v',
      ok('b', 2, 'v', 'y+z', 'postgresql://u@a:1/x?host=b&port=2&dbname=y+z&user=v'),
    ],
    ['openGauss default port, scheme in capitals', 'openGauss', 'postgres', 'POSTGRES://h', ok('h', 5432, '', '', 'POSTGRES://h')],
    ['wrong scheme', 'openGauss', 'postgres', 'kingbase8://h/db', no('连接串协议与当前选择的数据库不匹配。')],
    ['OceanBase scheme on openGauss', 'OceanBase', 'oceanbase-jdbc', 'postgresql://h/db', no('连接串协议与当前选择的数据库不匹配。')],
    ['fragment', 'KingbaseES', 'postgres', 'kingbase8://h/db#x', no('数据库 URL 格式无效。')],
    ['OceanBase JDBC form needs a URL', 'OceanBase', 'oceanbase-jdbc', 'u@tcp(h)/db', no('数据库 URL 格式无效。')],
    ['bad escape', 'openGauss', 'postgres', 'postgresql://u:%zz@h/db', no('连接串中的 URL 编码无效。')],
    ['bad port parameter', 'openGauss', 'postgres', 'postgresql://h/db?port=0', no('端口必须是 1 至 65535 的整数。')],
    ['bad host parameter', 'openGauss', 'postgres', 'postgresql://h/db?host=a,b', no('主机地址无效，且每条连接仅支持一个主机。')],
    ['bad parameter', 'openGauss', 'postgres', 'postgresql://h/db?sslmode', no('查询参数应使用名称=值的格式。')],
    ['unbracketed IPv6', 'openGauss', 'postgres', 'postgresql://::1/db', no('IPv6 地址应放在方括号内。')],
  ])('%s', (_, engine, form, text, expected) => {
    expect(parseConnectionString(engine, form, text)).toEqual(expected)
  })
})

describe('parseConnectionString: key-value', () => {
  it.each<Case>([
    [
      'pairs with quotes, escapes and secrets',
      'KingbaseES',
      'postgres',
      "host=h  port =54322 user='o\\'k' dbname=a\\ b password='p w' sslmode=require",
      ok('h', 54322, "o'k", 'a b', "host=h port =54322 user='o\\'k' dbname=a\\ b sslmode=require", 'p w'),
    ],
    [
      'defaults and the last pair of a name',
      'openGauss',
      'postgres',
      'HOST=a host=[::1] username=v database=d pwd=x PassWord=y',
      ok('::1', 5432, 'v', 'd', 'HOST=a host=[::1] username=v database=d', 'y'),
    ],
    ['KingbaseES default port', 'KingbaseES', 'postgres', 'host=h', ok('h', 54321, '', '', 'host=h')],
    ['port 0', 'openGauss', 'postgres', 'host=h port=0', no('端口必须是 1 至 65535 的整数。')],
    ['host with a blank', 'openGauss', 'postgres', "host='a b'", no('主机地址无效，且每条连接仅支持一个主机。')],
    ['no host', 'openGauss', 'postgres', 'port=5432', no('请输入主机地址。')],
    ['host with a port', 'openGauss', 'postgres', 'host=h:5432', no('IPv6 地址无效。')],
    ['word without "="', 'KingbaseES', 'postgres', 'host=h sslmode', no('连接参数应使用名称=值的格式。')],
    ['name of other characters', 'KingbaseES', 'postgres', 'ho$t=h', no('连接参数应使用名称=值的格式。')],
    ['backslash at the end', 'KingbaseES', 'postgres', 'host=h user=a\\', no('连接参数中的转义不完整。')],
    ['backslash at the end of a quote', 'KingbaseES', 'postgres', "host=h user='a\\", no('连接参数中的转义不完整。')],
    ['unclosed quote', 'KingbaseES', 'postgres', "host=h user='a", no('连接参数中的单引号未配对，或参数之间缺少空格。')],
    ['quote followed by text', 'KingbaseES', 'postgres', "host='h'port=1", no('连接参数中的单引号未配对，或参数之间缺少空格。')],
  ])('%s', (_, engine, form, text, expected) => {
    expect(parseConnectionString(engine, form, text)).toEqual(expected)
  })
})

describe('parseConnectionString: any form', () => {
  it.each<[string, StringForm]>([
    ['OceanBase', 'mysql-tcp'],
    ['OceanBase', 'oceanbase-jdbc'],
    ['KingbaseES', 'postgres'],
    ['openGauss', 'postgres'],
  ])('%s %s refuses an empty text and a NUL', (engine, form) => {
    expect(parseConnectionString(engine, form, '   ')).toEqual(no('请输入连接字符串。'))
    expect(parseConnectionString(engine, form, 'host=h\u0000')).toEqual(no('连接串包含无效控制字符。'))
  })

  it('carries no password when the text holds none', () => {
    const parsed = parseConnectionString('openGauss', 'postgres', 'host=h')
    expect(parsed.ok && 'password' in parsed).toBe(false)
  })
})
