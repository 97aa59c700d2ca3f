import { afterEach, describe, expect, it, vi } from 'vitest'
import type { DbTable, LearningTypeAssessment } from '@/api/records'
import {
  assessLearningPairs,
  buildLearningCandidates,
  canonicalDeclaration,
  carryDecisions,
  familyOf,
  integerKey,
  learnedMappings,
  learningKey,
  pairCaution,
  pairLearningColumns,
  pendingReason,
  sampleLabel,
  type LearningSample,
} from '@/pages/rules/learning'
import { fakeFetch, json } from '../support/fake-server'

afterEach(() => vi.unstubAllGlobals())

const t = (name: string, columns: [string, string][], kind: DbTable['kind'] = 'table'): DbTable => ({
  name,
  comment: '',
  kind,
  columns: columns.map(([column, type]) => ({ name: column, type, nullable: true })),
  indexes: [],
  rows: null,
})

const sample = (engine: string, tables: DbTable[]): LearningSample => ({ engine, version: 'v', mode: 'm', label: engine, tables })

/** Assessments as the baseline answers them: covered when listed, with learning keys. */
function assess(pairs: [string, string][], covered: string[] = [], extra: Partial<LearningTypeAssessment> = {}): LearningTypeAssessment[] {
  return pairs.map(([sourceType, targetType]) => ({
    sourceType,
    targetType,
    covered: covered.includes(sourceType + '→' + targetType),
    defaultTarget: 'DEF',
    sourceKey: learningKey(sourceType),
    targetKey: learningKey(targetType),
    ...extra,
  }))
}

function learn(source: [string, string][], target: [string, string][], covered: string[] = []) {
  const pairing = pairLearningColumns([t('orders', source)], [t('orders', target)])
  const typePairs = pairing.pairs.map((p) => [p.source.type, p.target.type] as [string, string])
  return buildLearningCandidates(pairing, assess(typePairs, covered))
}

describe('declaration keys and cautions', () => {
  it.each([
    ['int(11)', 'INTEGER', 'INTEGER', 'INTEGER'],
    ['int8', 'BIGINT', 'BIGINT', 'BIGINT'],
    ['decimal(10)', '', 'NUMERIC(10,0)', 'NUMERIC'],
    ['varchar2(20)', '', 'VARCHAR(20)', 'VARCHAR'],
    ['timestamp(6) with time zone', '', 'TIMESTAMP(6) WITH TIME ZONE', 'TIMESTAMP WITH TIME ZONE'],
    ['int(11) unsigned', '', 'INTEGER(11) UNSIGNED', 'INTEGER UNSIGNED'],
  ])('%s', (text, integer, key, family) => {
    expect(integerKey(text)).toBe(integer)
    expect(learningKey(text)).toBe(key)
    expect(familyOf(learningKey(text))).toBe(family)
  })
  expect(canonicalDeclaration('numeric ( 10 , 2 )')).toBe('NUMERIC(10,2)')

  it.each([
    ['NUMERIC(10,2)', 'NUMERIC(8,2)', '目标精度范围收窄'],
    ['NUMERIC(10,2)', 'NUMERIC(12,1)', '目标精度范围收窄'],
    ['NUMERIC(10,2)', 'NUMERIC(12,4)', ''],
    ['VARCHAR(20)', 'VARCHAR(10)', '目标长度或精度更小'],
    ['INT(11)', 'INT(4)', ''],
    ['INT(11) UNSIGNED', 'BIGINT', '源类型为无符号，需核对目标值域'],
    ['TIMESTAMP(6)', 'TIMESTAMP(6) WITH TIME ZONE', '时区语义有变化'],
    ['VARCHAR(20)', 'VARCHAR(20)', ''],
  ])('%s → %s', (source, target, caution) => {
    expect(pairCaution(source, target)).toBe(caution)
  })
})

describe('pairLearningColumns', () => {
  it('pairs same paths, tries manual pairs first and leaves ambiguous keys unmatched', () => {
    const source = [t('orders', [['id', 'INT'], ['nm', 'VARCHAR(20)'], ['dup', 'INT']]), t('orders2', [['x', 'INT']]), t('v', [['id', 'INT']], 'view')]
    source.push(t('orders2', [['x', 'INT']]))
    const target = [t('orders', [['id', 'INTEGER'], ['name', 'VARCHAR(20)'], ['dup', 'INTEGER']]), t('orders2', [['x', 'INTEGER']])]
    const plain = pairLearningColumns(source, target)
    expect(plain.pairs.map((p) => p.source.key)).toEqual(['["orders","id"]', '["orders","dup"]'])
    expect(plain.unmatchedSource.map((e) => e.key)).toEqual(['["orders","nm"]', '["orders2","x"]', '["orders2","x"]'])
    expect(plain.unmatchedTarget.map((e) => e.key)).toEqual(['["orders","name"]', '["orders2","x"]'])
    expect(plain.ambiguousSource).toEqual(['["orders2","x"]'])
    expect(plain.ambiguousTarget).toEqual([])

    const manual = pairLearningColumns(source, target, [
      { source: '["orders","nm"]', target: '["orders","name"]' },
      { source: '["orders","dup"]', target: '["orders","id"]' },
      { source: '["orders2","x"]', target: '["orders2","x"]' },
    ])
    expect(manual.pairs.map((p) => [p.source.column, p.target.column])).toEqual([['nm', 'name'], ['dup', 'id']])
    expect(manual.pairCount).toBe(2)
    expect(manual.unmatchedTarget.map((e) => e.column)).toEqual(['dup', 'x'])
  })
})

describe('buildLearningCandidates', () => {
  it('finds nothing to add when the built-in rules cover every pair', () => {
    const result = learn([['id', 'INT(11)'], ['name', 'VARCHAR(20)']], [['id', 'INTEGER'], ['name', 'VARCHAR(20)']], ['INT(11)→INTEGER', 'VARCHAR(20)→VARCHAR(20)'])
    expect(result).toMatchObject({ pairCount: 2, coveredCount: 2, candidates: [] })
  })

  it('proposes one inherit mapping for a family whose parameters carry over', () => {
    const result = learn([['a', 'varchar(20)'], ['b', 'VARCHAR(64)'], ['c', 'VARCHAR(20)']], [['a', 'VARCHAR(20)'], ['b', 'VARCHAR(64)'], ['c', 'VARCHAR(20)']])
    expect(result.candidates).toHaveLength(1)
    expect(result.candidates[0]).toMatchObject({ key: '["VARCHAR","VARCHAR"]', conflict: false, caution: '', issue: '', defaultTarget: 'DEF' })
    expect(result.candidates[0].mapping).toEqual({ id: '["VARCHAR","VARCHAR"]', sourceType: 'VARCHAR', condition: '', targetType: 'VARCHAR', parameters: 'inherit' })
    expect(result.candidates[0].evidence).toHaveLength(3)
  })

  it('falls back to fixed mappings with one length or another target name', () => {
    const one = learn([['a', 'VARCHAR(20)']], [['a', 'NVARCHAR2(20)']])
    expect(one.candidates.map((c) => [c.mapping.sourceType, c.mapping.targetType, c.mapping.parameters])).toEqual([['VARCHAR(20)', 'NVARCHAR2(20)', 'fixed']])
    const single = learn([['a', 'VARCHAR(20)']], [['a', 'VARCHAR(20)']])
    expect(single.candidates.map((c) => c.mapping.parameters)).toEqual(['fixed'])
  })

  it('marks a source declaration with two targets pending and shows the covered pair as other evidence', () => {
    const result = learn([['a', 'VARCHAR(20)'], ['b', 'VARCHAR(20)']], [['a', 'TEXT'], ['b', 'VARCHAR(20)']], ['VARCHAR(20)→VARCHAR(20)'])
    expect(result.candidates).toHaveLength(1)
    const [candidate] = result.candidates
    expect(candidate.key).toBe('["VARCHAR(20)","TEXT"]')
    expect(candidate.conflict).toBe(true)
    expect(candidate.conflictingEvidence.map((e) => e.pair.source.column)).toEqual(['b'])
    expect(pendingReason(candidate)).toBe('同一源声明对应多个目标类型。')
    expect(result.coveredCount).toBe(1)
  })

  it('carries a caution without making the candidate pending, and warns about other declarations of the family', () => {
    const narrow = learn([['a', 'NUMERIC(10,2)']], [['a', 'NUMERIC(8,2)']])
    expect(narrow.candidates[0].caution).toBe('目标精度范围收窄')
    expect(pendingReason(narrow.candidates[0])).toBe('')

    const family = learn([['a', 'INT(11)'], ['b', 'INT(11) UNSIGNED']], [['a', 'BIGINT'], ['b', 'NUMERIC(20)']])
    expect(family.candidates.map((c) => c.mapping.sourceType)).toEqual(['INT(11) UNSIGNED', 'INTEGER'])
    expect(family.candidates[1].issue).toBe('')

    const warned = learn([['a', 'varchar'], ['b', 'VARCHAR(20)']], [['a', 'TEXT'], ['b', 'NVARCHAR2(20)']])
    const [bare, full] = warned.candidates
    expect(bare.mapping.sourceType).toBe('VARCHAR')
    expect(pendingReason(bare)).toBe('同族的其他声明采用了不同目标，请核对适用条件。')
    expect(full.mapping.sourceType).toBe('VARCHAR(20)')
    expect(pendingReason(full)).toBe('')

    const sameKey = learn([['a', 'INT'], ['b', 'INT(3)']], [['a', 'BIGINT'], ['b', 'SMALLINT']])
    expect(sameKey.candidates.map((c) => [c.key, c.conflict])).toEqual([['["INTEGER","BIGINT"]', true], ['["INTEGER","SMALLINT"]', true]])
  })

  it('takes the issue of an assessment and an invalid target as pending reasons; differing defaults show as varying', () => {
    const pairing = pairLearningColumns([t('o', [['a', 'SET(1)'], ['b', 'ENUM']])], [t('o', [['a', "ENUM('x')"], ['b', 'TEXT']])])
    const assessments = assess([['SET(1)', "ENUM('x')"], ['ENUM', 'TEXT']])
    assessments[1].issue = '目标库不支持此类型。'
    const result = buildLearningCandidates(pairing, assessments)
    expect(result.candidates.map(pendingReason)).toEqual(['目标库不支持此类型。', '请填写有效的目标类型声明。'])

    const varying = pairLearningColumns([t('o', [['a', 'VARCHAR(20)'], ['b', 'VARCHAR(64)']])], [t('o', [['a', 'VARCHAR(20)'], ['b', 'VARCHAR(64)']])])
    const defaults = assess([['VARCHAR(20)', 'VARCHAR(20)'], ['VARCHAR(64)', 'VARCHAR(64)']])
    defaults[1].defaultTarget = 'TEXT'
    expect(buildLearningCandidates(varying, defaults).candidates[0].defaultTarget).toBe('随源声明变化')
  })
})

describe('decisions and saved mappings', () => {
  it('keeps a decision only for the same key and policy and writes the evidence into the note', () => {
    const first = learn([['a', 'VARCHAR(20)'], ['b', 'VARCHAR(64)']], [['a', 'VARCHAR(20)'], ['b', 'VARCHAR(64)']])
    const decisions = carryDecisions(undefined, {}, first)
    expect(decisions).toEqual({ '["VARCHAR","VARCHAR"]': 'skip' })
    decisions['["VARCHAR","VARCHAR"]'] = 'rule'
    expect(carryDecisions(first, decisions, first)).toEqual({ '["VARCHAR","VARCHAR"]': 'rule' })
    let n = 0
    expect(learnedMappings(first, decisions, () => `mapping-${++n}`)).toEqual([
      {
        id: 'mapping-1',
        sourceType: 'VARCHAR',
        condition: '',
        targetType: 'VARCHAR',
        parameters: 'inherit',
        note: '学习样本（2）：orders.a → orders.a；orders.b → orders.b',
      },
    ])
  })

  it('labels a sample by name, database and a distinct schema', () => {
    expect(sampleLabel('ob', 'shop', 'shop')).toBe('ob / shop')
    expect(sampleLabel('og', 'shop', 'public')).toBe('og / shop / public')
    expect(sampleLabel('pkg', '', '')).toBe('pkg')
  })
})

describe('assessLearningPairs', () => {
  const wide = (n: number) => t('wide', Array.from({ length: n }, (_, i) => [`c${i}`, `VARCHAR(${i + 1})`] as [string, string]))
  const answer = (body: unknown) =>
    json(200, { assessments: (body as { pairs: { sourceType: string; targetType: string }[] }).pairs.map((p) => ({ ...p, covered: true })) })

  it('sends distinct type pairs in batches of 512, one after the other', async () => {
    const server = fakeFetch((call) => (call.path === '/rules/learning-baseline' ? answer(call.body) : undefined))
    const source = sample('OceanBase', [wide(1200), t('again', [['c0', 'VARCHAR(1)']])])
    const target = sample('openGauss', [wide(1200), t('again', [['c0', 'VARCHAR(1)']])])
    const result = await assessLearningPairs({ source, target }, undefined)
    expect(server.calls.map((c) => (c.body as { pairs: unknown[] }).pairs.length)).toEqual([512, 512, 176])
    expect(server.calls[0].body).toMatchObject({ sourceEngine: 'OceanBase', targetEngine: 'openGauss', sourceVersion: 'v', targetMode: 'm' })
    expect(result.coveredCount).toBe(1201)
  })

  it('sends nothing without pairs and refuses an incomplete answer', async () => {
    const server = fakeFetch((call) => {
      const body = call.body as { pairs: unknown[] }
      return json(200, { assessments: (answer(body), body.pairs.slice(1).map((p) => ({ ...(p as object), covered: true }))) })
    })
    const empty = await assessLearningPairs({ source: sample('OceanBase', [t('a', [['x', 'INT']])]), target: sample('openGauss', [t('b', [['y', 'INT']])]) }, undefined)
    expect(empty).toMatchObject({ pairCount: 0, candidates: [], coveredCount: 0 })
    expect(server.calls).toHaveLength(0)
    await expect(
      assessLearningPairs({ source: sample('OceanBase', [wide(2)]), target: sample('openGauss', [wide(2)]) }, undefined),
    ).rejects.toThrow('内置规则比对结果不完整，请重试。')
  })

  it('refuses an answer whose pairs are out of order', async () => {
    fakeFetch((call) => {
      const pairs = (call.body as { pairs: object[] }).pairs
      return json(200, { assessments: [...pairs].reverse().map((p) => ({ ...p, covered: false })) })
    })
    await expect(
      assessLearningPairs({ source: sample('OceanBase', [wide(2)]), target: sample('openGauss', [wide(2)]) }, undefined),
    ).rejects.toThrow('内置规则比对结果不完整，请重试。')
  })
})
