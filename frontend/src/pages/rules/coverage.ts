// Coverage rows: every source type of a direction with what the open rule set
// configures for it and what the built-in rules recommend.
import type { BuiltInTypePolicy, RuleCoverage, RuleMapping } from '@/api/records'
import { groupMappings, parseMappingCondition } from './matching'
import { normalizeMapping, validateMapping } from './rule-sets'

export interface CoverageRow {
  id: string
  sourceType: string
  aliases: string[]
  common: boolean
  configured: { mapping: RuleMapping; unsaved: boolean }[]
  policy?: BuiltInTypePolicy
  recommendation?: RuleMapping
}

const coverageAliases: Record<string, string> = {
  INT: 'INTEGER',
  INT4: 'INTEGER',
  INT2: 'SMALLINT',
  INT8: 'BIGINT',
  DEC: 'NUMERIC',
  DECIMAL: 'NUMERIC',
  NUMBER: 'NUMERIC',
  BOOL: 'BOOLEAN',
  CHARACTER: 'CHAR',
  BPCHAR: 'CHAR',
  'CHARACTER VARYING': 'VARCHAR',
  VARCHAR2: 'VARCHAR',
  FLOAT4: 'REAL',
  FLOAT8: 'DOUBLE PRECISION',
  DOUBLE: 'DOUBLE PRECISION',
  VARBIT: 'BIT VARYING',
  GEOMCOLLECTION: 'GEOMETRYCOLLECTION',
  'PG_CATALOG.DATE': 'DATE',
  'PG_CATALOG.INT16': 'INT16',
  'PG_CATALOG.BIT': 'BIT',
  'PG_CATALOG."BIT"': 'BIT',
  'PG_CATALOG.NUMERIC': 'NUMERIC',
  'PG_CATALOG.TIME': 'TIME',
  'PG_CATALOG.TIMETZ': 'TIMETZ',
  'PG_CATALOG.TIMESTAMP': 'TIMESTAMP',
  'PG_CATALOG.TIMESTAMPTZ': 'TIMESTAMPTZ',
}

export const defaultCommonTypes = [
  'TINYINT', 'SMALLINT', 'MEDIUMINT', 'INTEGER', 'BIGINT', 'INT1', 'INT3', 'NUMERIC', 'FIXED', 'REAL', 'FLOAT',
  'DOUBLE PRECISION', 'BOOLEAN', 'BIT', 'BIT VARYING', 'CHAR', 'NCHAR', 'NATIONAL CHAR', 'NATIONAL CHARACTER', 'VARCHAR',
  'NVARCHAR', 'NVARCHAR2', 'CHAR VARYING', 'NATIONAL CHARACTER VARYING', 'TEXT', 'TINYTEXT', 'MEDIUMTEXT', 'LONGTEXT',
  'STRING', 'CLOB', 'NCLOB', 'BINARY', 'VARBINARY', 'LONG VARBINARY', 'BYTEA', 'RAW', 'BLOB', 'TINYBLOB', 'MEDIUMBLOB',
  'LONGBLOB', 'DATE', 'YEAR', 'DATETIME', 'SMALLDATETIME', 'TIME', 'TIMETZ', 'TIMESTAMP', 'TIMESTAMPTZ', 'JSON', 'JSONB',
  'UUID',
]

const baseSuffix = /\s+(?:UNSIGNED ZEROFILL|UNSIGNED|ZEROFILL|WITH TIME ZONE|WITHOUT TIME ZONE|WITH LOCAL TIME ZONE|WITHOUT LOCAL TIME ZONE)$/

export function coverageKey(type: string, schema?: string): { key: string; label: string } {
  let rest = type.trim().toUpperCase().replace(/\s+/g, ' ')
  let arrayPart = ''
  const arrays = /(?:\s*\[\s*\])+$/.exec(rest)
  if (arrays) {
    arrayPart = arrays[0].replace(/\s+/g, '')
    rest = rest.slice(0, arrays.index)
  }
  const zone = / WITH (?:LOCAL )?TIME ZONE$/.exec(rest)
  const zonePart = zone ? zone[0] : ''
  let base = rest.replace(baseSuffix, '')
  const paren = base.indexOf('(')
  if (paren >= 0) base = base.slice(0, paren)
  base = base.trim()
  if (schema && schema.toUpperCase() !== 'PG_CATALOG' && !base.includes('.')) base = `${schema.toUpperCase()}.${base}`
  let key = coverageAliases[base] ?? base
  if (zonePart === ' WITH TIME ZONE' && (key === 'TIME' || key === 'TIMESTAMP')) key += 'TZ'
  else key += zonePart
  key += arrayPart
  return { key, label: base + zonePart + arrayPart }
}

const displaySuffix = /(\s+(?:UNSIGNED ZEROFILL|UNSIGNED|ZEROFILL|WITH TIME ZONE|WITHOUT TIME ZONE|WITH LOCAL TIME ZONE|WITHOUT LOCAL TIME ZONE))?((?:\s*\[\s*\])*)$/i

export function targetDisplay(mapping: Pick<RuleMapping, 'targetType' | 'parameters' | 'fixedParameters'>): string {
  const target = mapping.targetType.trim()
  const fixed = (mapping.fixedParameters ?? '').trim()
  if (mapping.parameters !== 'fixed' || fixed === '' || target.includes('(')) return target
  const match = displaySuffix.exec(target)!
  const head = target.slice(0, match.index)
  return `${head}(${fixed})${match[0]}`
}

export function mappingSignature(mapping: RuleMapping): string {
  const normal = normalizeMapping(mapping)
  const condition = parseMappingCondition(normal.condition) ?? normal.condition
  return JSON.stringify([normal.sourceType, condition, targetDisplay(normal), normal.parameters, normal.note ?? ''])
}

/** Unsaved: saved mappings are given and the saved one of that identifier is missing or differs. */
export function isUnsaved(mapping: RuleMapping, savedMappings: readonly RuleMapping[] | undefined): boolean {
  if (!savedMappings) return false
  const saved = savedMappings.find((entry) => entry.id === mapping.id)
  return !saved || mappingSignature(saved) !== mappingSignature(mapping)
}

const englishOrder = new Intl.Collator('en', { numeric: true })

export function buildCoverageRows(
  report: RuleCoverage | undefined,
  mappings: readonly RuleMapping[],
  savedMappings: readonly RuleMapping[] | undefined,
  policies: readonly BuiltInTypePolicy[],
): CoverageRow[] {
  const rows = new Map<string, CoverageRow>()
  const commonKeys = new Set((report?.commonTypes ?? defaultCommonTypes).map((type) => coverageKey(type).key))
  const rowOf = (type: string, schema?: string): { row: CoverageRow; label: string } => {
    const { key, label } = coverageKey(type, schema)
    let row = rows.get(key)
    if (!row) {
      row = { id: key, sourceType: key, aliases: [], common: commonKeys.has(key), configured: [] }
      rows.set(key, row)
    }
    if (!row.aliases.includes(label)) row.aliases.push(label)
    return { row, label }
  }
  for (const entry of report?.entries ?? []) {
    if (entry.sourceStatus === 'catalog-only' || entry.sourceStatus === 'declaration-rejected') continue
    rowOf(entry.sourceType, entry.catalogSchema)
  }
  for (const type of report?.commonTypes ?? defaultCommonTypes) rowOf(type)
  for (const mapping of groupMappings(mappings, (m) => m)[0].items) {
    if (mapping.sourceType.trim() === '') continue
    const { row, label } = rowOf(mapping.sourceType)
    if (row.configured.length === 0) row.sourceType = label
    row.configured.push({ mapping, unsaved: isUnsaved(mapping, savedMappings) })
  }
  for (const policy of policies) {
    const { row, label } = rowOf(policy.sourceType)
    if (row.policy) continue
    row.policy = policy
    if (row.configured.length === 0) row.sourceType = label
  }
  for (const recommendation of groupMappings(report?.recommendations ?? [], (m) => m)[0].items) {
    if (validateMapping(recommendation) !== '') continue
    const { row, label } = rowOf(recommendation.sourceType)
    if (row.recommendation) continue
    row.recommendation = recommendation
    if (row.configured.length === 0 && !row.policy) row.sourceType = label
  }
  return [...rows.values()].sort((a, b) => englishOrder.compare(a.sourceType, b.sourceType))
}

export function coverageRowMatches(row: CoverageRow, search: string): boolean {
  const text = search.trim().toUpperCase()
  return text === '' || row.sourceType.includes(text) || row.aliases.some((alias) => alias.includes(text))
}
