// Learning a draft rule set from two structure samples: pairing columns of
// the same path, asking the server's baseline which declaration pairs the
// built-in rules already produce, and proposing mappings for the rest.
import { ClientError } from '@/api/client'
import { postLearningBaseline } from '@/api/endpoints'
import type { DbTable, LearningTypeAssessment, RuleMapping, TypePair } from '@/api/records'
import { mappingMatchScore, ruleTypeParts } from './matching'
import { normalizeDeclaration, normalizeMapping, splitDeclaration, validateMapping } from './rule-sets'

export interface LearningSample {
  engine: string
  version: string
  mode: string
  label: string
  tables: DbTable[]
}

export interface ColumnEntry {
  key: string
  table: string
  column: string
  type: string
}

export interface ColumnPair {
  source: ColumnEntry
  target: ColumnEntry
}

export interface ManualPair {
  source: string
  target: string
}

export interface LearningPairing {
  pairs: ColumnPair[]
  pairCount: number
  unmatchedSource: ColumnEntry[]
  unmatchedTarget: ColumnEntry[]
  ambiguousSource: string[]
  ambiguousTarget: string[]
}

export interface AssessedPair {
  pair: ColumnPair
  assessment: LearningTypeAssessment
}

export interface LearningCandidate {
  key: string
  evidence: AssessedPair[]
  conflictingEvidence: AssessedPair[]
  conflict: boolean
  caution: string
  defaultTarget: string
  issue: string
  mapping: RuleMapping
}

export interface LearningResult extends LearningPairing {
  candidates: LearningCandidate[]
  coveredCount: number
}

export const baselineBatchSize = 512
export const incompleteBaseline = '内置规则比对结果不完整，请重试。'
export const familyWarning = '同族的其他声明采用了不同目标，请核对适用条件。'
export const conflictReason = '同一源声明对应多个目标类型。'
export const variesTarget = '随源声明变化'

const learningAliases: Record<string, string> = {
  DEC: 'NUMERIC',
  DECIMAL: 'NUMERIC',
  NUMBER: 'NUMERIC',
  'PG_CATALOG.NUMERIC': 'NUMERIC',
  CHARACTER: 'CHAR',
  'CHARACTER VARYING': 'VARCHAR',
  VARCHAR2: 'VARCHAR',
  BOOL: 'BOOLEAN',
  INT: 'INTEGER',
  INT4: 'INTEGER',
  INT2: 'SMALLINT',
  INT8: 'BIGINT',
}
const alias = (name: string) => learningAliases[name] ?? name

const parameterKinds: Record<string, string> = {
  NUMERIC: 'precision',
  CHAR: 'length',
  VARCHAR: 'length',
  BIT: 'bits',
  TIME: 'seconds',
  TIMESTAMP: 'seconds',
  DATETIME: 'seconds',
}

const integerPattern = /^(TINYINT|SMALLINT|MEDIUMINT|INTEGER|BIGINT|INT|INT2|INT4|INT8)(?:\(\d+\))?$/

export function integerKey(text: string): string {
  const match = integerPattern.exec(normalizeDeclaration(text))
  return match ? alias(match[1]) : ''
}

export function canonicalDeclaration(text: string): string {
  const parts = ruleTypeParts(normalizeDeclaration(text))
  const name = alias(parts.name)
  let parameters = parts.parameters
  if (name === 'NUMERIC' && /^\d+$/.test(parameters)) parameters += ',0'
  let result = name
  if (parameters !== '') result += `(${parameters})`
  if (parts.suffix !== '') result += ` ${parts.suffix}`
  return result
}

export function learningKey(text: string): string {
  return integerKey(text) || canonicalDeclaration(text)
}

export function familyOf(key: string): string {
  const parts = ruleTypeParts(key)
  return alias(parts.name) + (parts.suffix !== '' ? ` ${parts.suffix}` : '')
}

const sourceKeyOf = (entry: AssessedPair) => entry.assessment.sourceKey || learningKey(entry.pair.source.type)
const targetKeyOf = (entry: AssessedPair) => entry.assessment.targetKey || learningKey(entry.pair.target.type)

function candidateSourceType(entry: AssessedPair): string {
  const normal = normalizeDeclaration(entry.pair.source.type)
  const integer = integerKey(normal)
  return integer !== '' && integer === entry.assessment.sourceKey ? integer : normal
}

const numbersOf = (parameters: string) => (parameters === '' ? [] : parameters.split(',').map(Number))

export function pairCaution(sourceType: string, targetType: string): string {
  const source = splitDeclaration(normalizeDeclaration(sourceType))
  const target = splitDeclaration(normalizeDeclaration(targetType))
  const s = numbersOf(source.parameters)
  const t = numbersOf(target.parameters)
  if (s.length > 0 && s.length === t.length) {
    if (s.length === 2 && (t[1] < s[1] || t[0] - t[1] < s[0] - s[1])) return '目标精度范围收窄'
    if (s.length === 1 && integerKey(sourceType) === '' && t[0] < s[0]) return '目标长度或精度更小'
  }
  if (source.base.includes('UNSIGNED') && !target.base.includes('UNSIGNED')) return '源类型为无符号，需核对目标值域'
  if (source.base.includes('WITH TIME ZONE') !== target.base.includes('WITH TIME ZONE')) return '时区语义有变化'
  return ''
}

function columnEntries(tables: readonly DbTable[]): Map<string, ColumnEntry[]> {
  const entries = new Map<string, ColumnEntry[]>()
  for (const table of tables) {
    if (table.kind !== 'table') continue
    for (const column of table.columns ?? []) {
      const key = JSON.stringify([table.name, column.name])
      const list = entries.get(key) ?? []
      list.push({ key, table: table.name, column: column.name, type: column.type })
      entries.set(key, list)
    }
  }
  return entries
}

export function pairLearningColumns(
  sourceTables: readonly DbTable[],
  targetTables: readonly DbTable[],
  manualPairs: readonly ManualPair[] = [],
): LearningPairing {
  const source = columnEntries(sourceTables)
  const target = columnEntries(targetTables)
  const pairs: ColumnPair[] = []
  const tryPair = (sourceKey: string, targetKey: string) => {
    const s = source.get(sourceKey)
    const t = target.get(targetKey)
    if (s?.length !== 1 || t?.length !== 1) return
    pairs.push({ source: s[0], target: t[0] })
    source.delete(sourceKey)
    target.delete(targetKey)
  }
  for (const manual of manualPairs) tryPair(manual.source, manual.target)
  for (const key of [...source.keys()]) tryPair(key, key)
  const ambiguous = (map: Map<string, ColumnEntry[]>) => [...map].filter(([, list]) => list.length > 1).map(([key]) => key)
  return {
    pairs,
    pairCount: pairs.length,
    unmatchedSource: [...source.values()].flat(),
    unmatchedTarget: [...target.values()].flat(),
    ambiguousSource: ambiguous(source),
    ambiguousTarget: ambiguous(target),
  }
}

function distinctTypePairs(pairs: readonly ColumnPair[]): TypePair[] {
  const seen = new Set<string>()
  const result: TypePair[] = []
  for (const pair of pairs) {
    const key = JSON.stringify([pair.source.type, pair.target.type])
    if (seen.has(key)) continue
    seen.add(key)
    result.push({ sourceType: pair.source.type, targetType: pair.target.type })
  }
  return result
}

function completeAnswer(answer: unknown, batch: readonly TypePair[]): answer is { assessments: LearningTypeAssessment[] } {
  const assessments = (answer as { assessments?: unknown } | null)?.assessments
  return (
    Array.isArray(assessments) &&
    assessments.length === batch.length &&
    assessments.every((entry, i) => {
      const a = entry as LearningTypeAssessment | null
      return !!a && typeof a.covered === 'boolean' && a.sourceType === batch[i].sourceType && a.targetType === batch[i].targetType
    })
  )
}

export async function assessLearningPairs(
  samples: { source: LearningSample; target: LearningSample },
  signal: AbortSignal | undefined,
  manualPairs: readonly ManualPair[] = [],
): Promise<LearningResult> {
  const pairing = pairLearningColumns(samples.source.tables, samples.target.tables, manualPairs)
  const typePairs = distinctTypePairs(pairing.pairs)
  const assessments: LearningTypeAssessment[] = []
  for (let start = 0; start < typePairs.length; start += baselineBatchSize) {
    const batch = typePairs.slice(start, start + baselineBatchSize)
    const answer = await postLearningBaseline(
      {
        sourceEngine: samples.source.engine,
        targetEngine: samples.target.engine,
        sourceVersion: samples.source.version,
        targetVersion: samples.target.version,
        sourceMode: samples.source.mode,
        targetMode: samples.target.mode,
        pairs: batch,
      },
      signal,
    )
    if (!answer.ok) throw answer.error
    if (!completeAnswer(answer.value, batch)) throw new ClientError(incompleteBaseline)
    assessments.push(...answer.value.assessments)
  }
  return buildLearningCandidates(pairing, assessments)
}

function groupBy<T>(items: readonly T[], keyOf: (item: T) => string): Map<string, T[]> {
  const groups = new Map<string, T[]>()
  for (const item of items) {
    const key = keyOf(item)
    const list = groups.get(key)
    if (list) list.push(item)
    else groups.set(key, [item])
  }
  return groups
}

function makeCandidate(
  evidence: AssessedPair[],
  sourceType: string,
  targetType: string,
  parameters: 'inherit' | 'fixed',
  conflictingEvidence: AssessedPair[],
  issue: string,
): LearningCandidate {
  const key = JSON.stringify([sourceType, targetType])
  const targets = new Set(evidence.map((e) => e.assessment.defaultTarget ?? ''))
  const defaultTarget = targets.size === 1 ? [...targets][0] : variesTarget
  const caution = evidence.map((e) => pairCaution(e.pair.source.type, e.pair.target.type)).find((c) => c !== '') ?? ''
  return {
    key,
    evidence,
    conflictingEvidence,
    conflict: conflictingEvidence.length > 0,
    caution,
    defaultTarget,
    issue: evidence.map((e) => e.assessment.issue ?? '').find((text) => text !== '') ?? issue,
    mapping: { id: key, sourceType, condition: '', targetType, parameters },
  }
}

function inheritCandidate(group: AssessedPair[]): LearningCandidate | undefined {
  if (group.some((e) => e.assessment.covered || (e.assessment.issue ?? '') !== '')) return undefined
  const split = (e: AssessedPair) => ({
    source: splitDeclaration(normalizeDeclaration(e.pair.source.type)),
    target: splitDeclaration(normalizeDeclaration(e.pair.target.type)),
  })
  const first = split(group[0])
  const kind = parameterKinds[alias(first.source.base)]
  if (!kind || kind !== parameterKinds[alias(first.target.base)]) return undefined
  const collected = new Set<string>()
  const targetBySource = new Map<string, string>()
  for (const entry of group) {
    const { source, target } = split(entry)
    if (alias(source.base) !== alias(first.source.base) || alias(target.base) !== alias(first.target.base)) return undefined
    if (source.parameters === '' || source.parameters !== target.parameters) return undefined
    if (pairCaution(entry.pair.source.type, entry.pair.target.type) !== '') return undefined
    const sourceKey = sourceKeyOf(entry)
    const targetKey = targetKeyOf(entry)
    const earlier = targetBySource.get(sourceKey)
    if (earlier !== undefined && earlier !== targetKey) return undefined
    targetBySource.set(sourceKey, targetKey)
    const parameters = ruleTypeParts(sourceKey).parameters
    if (parameters !== ruleTypeParts(targetKey).parameters) return undefined
    collected.add(parameters)
  }
  if (collected.size < 2) return undefined
  return makeCandidate(group, first.source.base, first.target.base, 'inherit', [], '')
}

export function buildLearningCandidates(pairing: LearningPairing, assessments: readonly LearningTypeAssessment[]): LearningResult {
  const index = new Map<string, LearningTypeAssessment>()
  for (const a of assessments) index.set(JSON.stringify([a.sourceType, a.targetType]), a)
  const assessed: AssessedPair[] = []
  let coveredCount = 0
  for (const pair of pairing.pairs) {
    const assessment = index.get(JSON.stringify([pair.source.type, pair.target.type]))
    if (!assessment) continue
    if (assessment.covered) coveredCount++
    assessed.push({ pair, assessment })
  }
  const candidates: LearningCandidate[] = []
  for (const family of groupBy(assessed, (e) => familyOf(sourceKeyOf(e))).values()) {
    const inherit = inheritCandidate(family)
    if (inherit) {
      candidates.push(inherit)
      continue
    }
    for (const group of groupBy(family, sourceKeyOf).values()) {
      const uncovered = group.filter((e) => !e.assessment.covered)
      for (const sub of groupBy(uncovered, (e) => JSON.stringify([canonicalDeclaration(candidateSourceType(e)), targetKeyOf(e)])).values()) {
        const first = sub[0]
        const sourceType = candidateSourceType(first)
        const targetType = normalizeDeclaration(first.pair.target.type)
        const firstSource = sourceKeyOf(first)
        const firstTarget = targetKeyOf(first)
        const conflicting = group.filter((e) => targetKeyOf(e) !== firstTarget)
        const probe = { sourceType, targetType, condition: '', parameters: 'fixed' as const }
        const warned = family.some(
          (e) =>
            sourceKeyOf(e) !== firstSource &&
            targetKeyOf(e) !== firstTarget &&
            (mappingMatchScore(probe, e.pair.source.type, '', '') > 0 ||
              mappingMatchScore(probe, canonicalDeclaration(e.pair.source.type), '', '') > 0),
        )
        candidates.push(makeCandidate(sub, sourceType, targetType, 'fixed', conflicting, warned ? familyWarning : ''))
      }
    }
  }
  candidates.sort((a, b) => a.key.localeCompare(b.key))
  return { ...pairing, candidates, coveredCount }
}

/** The reason a candidate cannot be adopted yet, or "" when it can. */
export function pendingReason(candidate: LearningCandidate): string {
  const message = candidate.issue !== '' ? candidate.issue : validateMapping(candidate.mapping)
  return [candidate.conflict ? conflictReason : '', message].filter((text) => text !== '').join(' ')
}

export type LearningDecision = 'skip' | 'rule'

/** Decisions for a new result: a candidate keeps its earlier one when key and policy are unchanged. */
export function carryDecisions(
  previous: LearningResult | undefined,
  decisions: Record<string, LearningDecision>,
  next: LearningResult,
): Record<string, LearningDecision> {
  const carried: Record<string, LearningDecision> = {}
  for (const candidate of next.candidates) {
    if (pendingReason(candidate) !== '') continue
    const earlier = previous?.candidates.find((c) => c.key === candidate.key)
    carried[candidate.key] =
      earlier && earlier.mapping.parameters === candidate.mapping.parameters ? (decisions[candidate.key] ?? 'skip') : 'skip'
  }
  return carried
}

/** The mappings of the adopted candidates, in candidate order, with their evidence as the note. */
export function learnedMappings(
  result: LearningResult,
  decisions: Record<string, LearningDecision>,
  makeId: () => string,
): RuleMapping[] {
  return result.candidates
    .filter((c) => decisions[c.key] === 'rule' && pendingReason(c) === '')
    .map((c) => {
      const list = c.evidence
        .map((e) => `${e.pair.source.table}.${e.pair.source.column} → ${e.pair.target.table}.${e.pair.target.column}`)
        .join('；')
      return normalizeMapping({ ...c.mapping, id: makeId(), note: `学习样本（${c.evidence.length}）：${list}` })
    })
}

/** "name / database / schema", leaving out empty parts and a schema equal to the database. */
export function sampleLabel(name: string, database: string, schema: string): string {
  return [name, database, schema === database ? '' : schema].filter((part) => part !== '').join(' / ')
}
