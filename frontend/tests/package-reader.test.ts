import { describe, expect, it, vi } from 'vitest'
import { strToU8, zipSync } from 'fflate'
import * as fflate from 'fflate'
import { packageHas, readPackageFile } from '@/files/package-reader'
import { declareSize, packageBytes, packageFile, table, type PackageParts } from './support/packages'

vi.mock('fflate', { spy: true })

const read = (parts: PackageParts = {}) => readPackageFile(packageFile(packageBytes(parts)))

const dataTable = (rows: string, rowCount: number) => ({
  manifest: { packageKind: 'data' },
  tables: [table('orders', [['id', 'int']], { includeStructure: false, includeData: true, dataPath: 'data/1.ndjson', rowCount })],
  data: { 'data/1.ndjson': rows },
})

describe('readPackageFile', () => {
  it('reads a structure package into a snapshot without the data fields', async () => {
    const extraField = { partitions: ['p0'] }
    const snapshot = await read({ tables: [table('orders', [['id', 'int(11)']], extraField), table('v', [], { kind: 'view' })] })
    expect(snapshot).toMatchObject({
      id: 'a'.repeat(32),
      name: '订单结构',
      engine: 'OceanBase',
      packageKind: 'structure',
      sourceVersion: '4.6.0.1',
      sourceMode: 'MySQL',
      database: 'shop',
    })
    expect(snapshot.description).toBeUndefined()
    expect(snapshot.tables![0]).toEqual({
      name: 'orders',
      comment: '',
      kind: 'table',
      includeStructure: true,
      includeData: false,
      columns: [{ name: 'id', type: 'int(11)', nullable: true }],
      indexes: [],
      partitions: ['p0'],
      rows: [],
    })
    expect(packageHas(snapshot, 'structure')).toBe(true)
    expect(packageHas(snapshot, 'data')).toBe(false)
  })

  it('reads data lines, trimming the text and allowing carriage returns', async () => {
    const snapshot = await read(dataTable('{"id":1}\r\n{"id":"2","x":null}\n{"id":true}\n', 3))
    expect(snapshot.tables![0].rows).toEqual([{ id: 1 }, { id: '2', x: null }, { id: true }])
    expect(packageHas(snapshot, 'data')).toBe(true)
    expect((await read({ ...dataTable('', 0), manifest: { packageKind: undefined } })).tables![0].rows).toEqual([])
  })

  it('accepts a manifest without a kind whatever the tables include', async () => {
    const parts = dataTable('{"id":1}', 1)
    parts.tables.push(table('other', [['a', 'text']]))
    const snapshot = await read({ ...parts, manifest: { packageKind: undefined } })
    expect(snapshot.packageKind).toBeUndefined()
    expect(snapshot.tables).toHaveLength(2)
  })

  const sized = (size: number) => new File([new Uint8Array(size)], 'big.velk')
  it('refuses a file above 30 MiB before reading it, and reads one of exactly 30 MiB', async () => {
    await expect(readPackageFile(sized(31_457_281))).rejects.toThrow('版本包超过 30 MB。')
    await expect(readPackageFile(sized(31_457_280))).rejects.toThrow('无法读取这个文件，请选择有效的 .velk 版本包。')
  })

  it('checks names and declared sizes before inflating anything', async () => {
    const inflate = vi.mocked(fflate.inflateSync)
    inflate.mockClear()
    await expect(read({ extra: { 'readme.txt': 'hi' } })).rejects.toThrow('版本包含有无效条目，或解包后超过 64 MB。')
    await expect(read({ extra: { 'data/../x.ndjson': '' } })).rejects.toThrow('版本包含有无效条目')
    const stored = zipSync({
      'manifest.json': [strToU8('{}'), { level: 0 }],
      'schema.json': [strToU8('{}'), { level: 0 }],
      'data/1.ndjson': [strToU8(''), { level: 0 }],
    })
    const swollen = declareSize(declareSize(stored, 'schema.json', 60 * 1024 * 1024), 'data/1.ndjson', 4 * 1024 * 1024 + 1)
    await expect(readPackageFile(packageFile(swollen))).rejects.toThrow('版本包含有无效条目')
    expect(inflate).not.toHaveBeenCalled()
  })

  it('never inflates past the declared size: a shrunk declaration fails the file check', async () => {
    const rows = Array.from({ length: 500 }, (_, i) => `{"id":${i}}`).join('\n')
    const bytes = packageBytes(dataTable(rows, 500))
    await expect(readPackageFile(packageFile(declareSize(bytes, 'data/1.ndjson', 100)))).rejects.toThrow('版本包文件校验失败。')
    await expect(readPackageFile(packageFile(bytes))).resolves.toBeTruthy()
  })

  const good = packageBytes()
  it.each([
    ['no schema', { extra: {} }, 'missing'],
    ['a damaged zip', 'damaged', '无法读取这个文件，请选择有效的 .velk 版本包。'],
    ['manifest as an array', { manifest: { files: [] } }, '版本包清单无效或格式版本不受支持。'],
    ['format version 2', { manifest: { formatVersion: 2 } }, '版本包清单无效或格式版本不受支持。'],
    ['blank name', { manifest: { name: ' ' } }, '版本包清单无效或格式版本不受支持。'],
    ['lower-case engine', { manifest: { engine: 'opengauss' } }, '版本包清单无效或格式版本不受支持。'],
    ['unparsable date', { manifest: { createdAt: 'gestern' } }, '版本包清单无效或格式版本不受支持。'],
    ['a file missing from the list', { files: {} }, '版本包文件校验失败。'],
    ['a listed file missing from the zip', { files: { 'schema.json': '0', 'data/9.ndjson': '0' } }, '版本包文件校验失败。'],
    ['a wrong digest', { files: { 'schema.json': '0'.repeat(64) } }, '版本包文件校验失败。'],
    ['no tables', { tables: [] }, '版本包表结构无效。'],
    ['two tables of one name', { tables: [table('a', []), table('a', [])] }, '版本包表结构无效。'],
    ['a column without nullable', { tables: [table('a', [], { columns: [{ name: 'x', type: 'int' }] })] }, '版本包表结构无效。'],
    ['a negative row count', { tables: [table('a', [], { rowCount: -1 })] }, '版本包表结构无效。'],
    ['a table without a data path member', { tables: [table('a', [], { dataPath: undefined })] }, '版本包表结构无效。'],
    ['a foreign table', { tables: [table('a', [], { kind: 'foreign-table' })] }, '版本包表结构无效。'],
    ['index columns not texts', { tables: [table('a', [], { indexes: [{ name: 'i', unique: true, columns: [1] }] })] }, '版本包表结构无效。'],
    ['data without a path', { ...dataTable('', 0), tables: [table('orders', [], { includeData: true, includeStructure: false })] }, '表 orders 的数据清单不完整。'],
    ['a path without data', { tables: [table('orders', [], { dataPath: 'data/1.ndjson' })], data: { 'data/1.ndjson': '' } }, '表 orders 的数据清单不完整。'],
    ['a missing data entry', { ...dataTable('', 0), data: {} }, '表 orders 的数据清单不完整。'],
    ['too few rows', dataTable('{"id":1}\n{"id":2}', 3), '表 orders 的数据格式不正确。'],
    ['an array row', dataTable('[1]', 1), '表 orders 的数据格式不正确。'],
    ['a nested object', dataTable('{"id":{"a":1}}', 1), '表 orders 的数据格式不正确。'],
    ['a list value', dataTable('{"id":[1]}', 1), '表 orders 的数据格式不正确。'],
    ['a blank line between rows', dataTable('{"id":1}\n\n{"id":2}', 2), '无法读取这个文件，请选择有效的 .velk 版本包。'],
    ['an unknown kind', { manifest: { packageKind: 'mixed' } }, '版本包类型无效。'],
    ['structure with data', { ...dataTable('{"id":1}', 1), manifest: { packageKind: 'structure' } }, '版本包类型与文件内容不一致。'],
    ['data with structure', { manifest: { packageKind: 'data' } }, '版本包类型与文件内容不一致。'],
  ])('refuses %s', async (_label, parts, message) => {
    const bytes =
      parts === 'damaged'
        ? good.slice(0, good.length - 30)
        : (parts as PackageParts).extra && Object.keys((parts as PackageParts).extra!).length === 0
          ? zipSync({ 'manifest.json': strToU8('{}') })
          : packageBytes(parts as PackageParts)
    await expect(readPackageFile(packageFile(bytes))).rejects.toThrow(message === 'missing' ? '版本包缺少清单或库结构。' : message)
  })
})
