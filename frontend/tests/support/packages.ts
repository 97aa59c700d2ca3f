import { strToU8, zipSync, type Zippable } from 'fflate'
import { sha256 } from '@noble/hashes/sha2.js'
import { bytesToHex } from '@noble/hashes/utils.js'

export interface PackageTable {
  name: string
  comment?: string
  kind?: string
  includeStructure?: boolean
  includeData?: boolean
  dataPath?: string | null
  rowCount?: number
  columns?: unknown[]
  indexes?: unknown[]
  [more: string]: unknown
}

export const table = (name: string, columns: [string, string][], extra: Partial<PackageTable> = {}): PackageTable => ({
  name,
  comment: '',
  kind: 'table',
  includeStructure: true,
  includeData: false,
  dataPath: null,
  rowCount: 0,
  columns: columns.map(([column, type]) => ({ name: column, type, nullable: true })),
  indexes: [],
  ...extra,
})

export interface PackageParts {
  manifest?: Record<string, unknown>
  tables?: unknown[]
  data?: Record<string, string>
  extra?: Record<string, string>
  /** Files listed in the manifest, replacing the computed list. */
  files?: Record<string, string>
}

/** A package zip as the server writes it, with room to break it. */
export function packageBytes(parts: PackageParts = {}): Uint8Array {
  const entries: Record<string, Uint8Array> = {
    'schema.json': strToU8(JSON.stringify({ tables: parts.tables ?? [table('orders', [['id', 'int(11)']])] })),
  }
  for (const [name, text] of Object.entries({ ...(parts.data ?? {}), ...(parts.extra ?? {}) })) entries[name] = strToU8(text)
  const files: Record<string, string> = {}
  for (const [name, bytes] of Object.entries(entries)) files[name] = bytesToHex(sha256(bytes))
  const manifest = {
    format: 'velk2',
    formatVersion: 1,
    id: 'a'.repeat(32),
    name: '订单结构',
    engine: 'OceanBase',
    connectionName: 'ob',
    database: 'shop',
    schema: 'shop',
    createdAt: '2026-12-01T08:00:00Z',
    files: parts.files ?? files,
    packageKind: 'structure',
    sourceVersion: '4.6.0.1',
    sourceMode: 'MySQL',
    ...(parts.manifest ?? {}),
  }
  const zippable: Zippable = { 'manifest.json': strToU8(JSON.stringify(manifest)), ...entries }
  return zipSync(zippable)
}

export const packageFile = (bytes: Uint8Array, name = 'sample.velk2') => new File([bytes as BlobPart], name)

/** Rewrites the uncompressed size that the central directory declares for an entry. */
export function declareSize(bytes: Uint8Array, entry: string, size: number): Uint8Array {
  const copy = bytes.slice()
  const view = new DataView(copy.buffer)
  for (let at = 0; at + 46 < copy.length; at++) {
    if (view.getUint32(at, true) !== 0x02014b50) continue
    const nameLength = view.getUint16(at + 28, true)
    const name = new TextDecoder().decode(copy.subarray(at + 46, at + 46 + nameLength))
    if (name === entry) view.setUint32(at + 24, size, true)
  }
  return copy
}
