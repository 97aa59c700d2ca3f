// Opens a package file entirely in the browser. The checks are the client's
// own and fewer than the server's; every entry's name and declared size is
// checked before anything is inflated, and no entry is inflated past the size
// it declares.
import { unzipSync, type UnzipFileInfo } from 'fflate'
import { sha256 } from '@noble/hashes/sha2.js'
import { bytesToHex } from '@noble/hashes/utils.js'
import type { Row, Snapshot, SnapshotTable } from '@/api/records'

export const packageExtensions = ['.velk', '.velk2']
export const packageFileLimit = 31_457_280
export const packageContentLimit = 67_108_864

export const packageMessages = {
  tooLarge: '版本包超过 30 MB。',
  invalidEntry: '版本包含有无效条目，或解包后超过 64 MB。',
  missing: '版本包缺少清单或库结构。',
  manifest: '版本包清单无效或格式版本不受支持。',
  files: '版本包文件校验失败。',
  tables: '版本包表结构无效。',
  kind: '版本包类型无效。',
  kindMismatch: '版本包类型与文件内容不一致。',
  unreadable: '无法读取这个文件，请选择有效的 .velk 版本包。',
} as const

/** A refusal of the package reader, worded for the user. */
export class PackageError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'PackageError'
  }
}

const entryName = /^(?:manifest\.json|schema\.json|data\/\d+\.ndjson)$/
const engineNames = ['OceanBase', 'KingbaseES', 'openGauss']

type Json = Record<string, unknown>
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value)
const isText = (value: unknown): value is string => typeof value === 'string'
const isFlag = (value: unknown): value is boolean => typeof value === 'boolean'

const utf8 = new TextDecoder('utf-8')
const decode = (bytes: Uint8Array) => utf8.decode(bytes)

/** Walks the directory without inflating anything; gives the entry names in order. */
function checkEntries(bytes: Uint8Array): string[] {
  const names: string[] = []
  let total = 0
  unzipSync(bytes, {
    filter(info: UnzipFileInfo) {
      total += info.originalSize
      if (total > packageContentLimit || !entryName.test(info.name)) throw new PackageError(packageMessages.invalidEntry)
      names.push(info.name)
      return false
    },
  })
  return names
}

function validManifest(value: unknown): value is Json {
  if (!isObject(value)) return false
  return (
    (value.format === 'velk' || value.format === 'velk2') &&
    value.formatVersion === 1 &&
    isText(value.id) &&
    isText(value.name) &&
    value.name.trim() !== '' &&
    engineNames.includes(value.engine as string) &&
    isText(value.connectionName) &&
    isText(value.database) &&
    isText(value.schema) &&
    isText(value.createdAt) &&
    !Number.isNaN(Date.parse(value.createdAt)) &&
    isObject(value.files)
  )
}

function validTable(value: unknown): boolean {
  if (!isObject(value)) return false
  const { name, comment, kind, includeStructure, includeData, dataPath, rowCount, columns, indexes } = value
  return (
    isText(name) &&
    name !== '' &&
    isText(comment) &&
    (kind === 'table' || kind === 'view') &&
    isFlag(includeStructure) &&
    isFlag(includeData) &&
    (dataPath === null || isText(dataPath)) &&
    Number.isSafeInteger(rowCount) &&
    (rowCount as number) >= 0 &&
    Array.isArray(columns) &&
    columns.every(
      (c) => isObject(c) && isText(c.name) && isText(c.type) && isFlag(c.nullable) && (c.ownedSequence === undefined || isFlag(c.ownedSequence)),
    ) &&
    Array.isArray(indexes) &&
    indexes.every((i) => isObject(i) && isText(i.name) && isFlag(i.unique) && Array.isArray(i.columns) && i.columns.every(isText))
  )
}

const plainValue = (value: unknown) =>
  value === null || isText(value) || isFlag(value) || (typeof value === 'number' && Number.isFinite(value))

function readRows(text: string, name: string, rowCount: number): Row[] {
  const trimmed = text.trim()
  if (trimmed === '') {
    if (rowCount !== 0) throw new PackageError(`表 ${name} 的数据格式不正确。`)
    return []
  }
  // A blank line between rows is no JSON and ends up as the generic refusal.
  const rows = trimmed.split(/\r?\n/).map((line) => JSON.parse(line) as unknown)
  if (rows.length !== rowCount || !rows.every((row) => isObject(row) && Object.values(row).every(plainValue))) {
    throw new PackageError(`表 ${name} 的数据格式不正确。`)
  }
  return rows as Row[]
}

function readBytes(bytes: Uint8Array): Snapshot {
  const names = checkEntries(bytes)
  if (!names.includes('manifest.json') || !names.includes('schema.json')) throw new PackageError(packageMessages.missing)
  const entries = unzipSync(bytes)
  const manifest: unknown = JSON.parse(decode(entries['manifest.json']))
  const catalogue: unknown = JSON.parse(decode(entries['schema.json']))
  if (!validManifest(manifest)) throw new PackageError(packageMessages.manifest)

  const files = manifest.files as Json
  const others = names.filter((name) => name !== 'manifest.json')
  if (others.length !== Object.keys(files).length) throw new PackageError(packageMessages.files)
  for (const name of others) {
    if (files[name] !== bytesToHex(sha256(entries[name]))) throw new PackageError(packageMessages.files)
  }

  if (!isObject(catalogue) || !Array.isArray(catalogue.tables) || catalogue.tables.length === 0) {
    throw new PackageError(packageMessages.tables)
  }
  const rawTables = catalogue.tables as unknown[]
  const seen = new Set<string>()
  for (const table of rawTables) {
    if (!validTable(table)) throw new PackageError(packageMessages.tables)
    const name = (table as Json).name as string
    if (seen.has(name)) throw new PackageError(packageMessages.tables)
    seen.add(name)
  }

  const tables: SnapshotTable[] = []
  for (const raw of rawTables as Json[]) {
    const { dataPath, rowCount, ...rest } = raw
    const name = raw.name as string
    let rows: Row[] = []
    if (raw.includeData) {
      if (!isText(dataPath) || !(dataPath in entries)) throw new PackageError(`表 ${name} 的数据清单不完整。`)
      rows = readRows(decode(entries[dataPath]), name, rowCount as number)
    } else if (dataPath !== null && dataPath !== undefined) {
      throw new PackageError(`表 ${name} 的数据清单不完整。`)
    }
    tables.push({ ...(rest as unknown as SnapshotTable), rows })
  }

  const kind = manifest.packageKind
  if (kind !== undefined && kind !== null) {
    if (kind !== 'structure' && kind !== 'data') throw new PackageError(packageMessages.kind)
    const agrees =
      kind === 'structure'
        ? tables.every((t) => t.includeStructure && !t.includeData && (t.rows ?? []).length === 0)
        : tables.every((t) => t.kind === 'table' && t.includeData && !t.includeStructure)
    if (!agrees) throw new PackageError(packageMessages.kindMismatch)
  }

  const optionalText = (value: unknown) => (isText(value) ? value : undefined)
  const snapshot: Snapshot = {
    id: manifest.id as string,
    name: manifest.name as string,
    engine: manifest.engine as string,
    packageKind: kind === 'structure' || kind === 'data' ? kind : undefined,
    sourceVersion: optionalText(manifest.sourceVersion),
    sourceMode: optionalText(manifest.sourceMode),
    connectionName: manifest.connectionName as string,
    database: manifest.database as string,
    schema: manifest.schema as string,
    createdAt: manifest.createdAt as string,
    description: optionalText(manifest.description),
    tables,
  }
  return snapshot
}

/** Reads a package file into a snapshot with rows, or fails with a PackageError. */
export async function readPackageFile(file: Blob): Promise<Snapshot> {
  if (file.size > packageFileLimit) throw new PackageError(packageMessages.tooLarge)
  try {
    return readBytes(new Uint8Array(await file.arrayBuffer()))
  } catch (error) {
    if (error instanceof PackageError) throw error
    throw new PackageError(packageMessages.unreadable)
  }
}

export function packageHas(snapshot: Snapshot, kind: 'structure' | 'data'): boolean {
  const tables = snapshot.tables ?? []
  return kind === 'structure' ? tables.some((t) => t.includeStructure) : tables.some((t) => t.kind === 'table' && t.includeData)
}
