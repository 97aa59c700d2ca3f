import { describe, expect, it } from 'vitest'
import type { DrainStatus, Identity, UpdateStatus } from '@/api/records'
import {
  accountText,
  drainText,
  radioKeyTarget,
  updateArea,
  type UpdateArea,
  type UpdateAreaState,
} from '@/pages/settings/settings-view'

const none = { altKey: false, ctrlKey: false, metaKey: false }

describe('colour-scheme radio keys', () => {
  it.each([
    ['ArrowLeft', 1, 0],
    ['ArrowUp', 1, 0],
    ['ArrowLeft', 0, 2],
    ['ArrowUp', 0, 2],
    ['ArrowRight', 1, 2],
    ['ArrowDown', 1, 2],
    ['ArrowRight', 2, 0],
    ['ArrowDown', 2, 0],
    ['Home', 2, 0],
    ['End', 0, 2],
    ['Tab', 1, null],
    [' ', 1, null],
    ['Enter', 1, null],
    ['a', 1, null],
  ] as const)('%j on choice %i of three goes to %j', (key, index, expected) => {
    expect(radioKeyTarget(key, index, 3, none)).toBe(expected)
  })

  it.each(['altKey', 'ctrlKey', 'metaKey'] as const)('leaves every key to the browser while %s is held', (modifier) => {
    for (const key of ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']) {
      expect(radioKeyTarget(key, 1, 3, { ...none, [modifier]: true })).toBeNull()
    }
  })
})

describe('account line', () => {
  it.each<[Identity | undefined, boolean, string | null]>([
    [{ username: 'Vera', role: 'operator' }, true, 'Vera · 发布员'],
    [{ username: 'Root', role: 'admin' }, true, 'Root · 管理员'],
    [{ username: 'Vic', role: 'viewer' }, true, 'Vic · 查看员'],
    [{ username: 'operator', role: 'admin' }, false, '共享管理口令'],
    [{ username: '', role: 'admin' }, true, null],
    [undefined, false, null],
  ])('%j with account login %j shows %j', (identity, accountLogin, expected) => {
    expect(accountText(identity, accountLogin)).toBe(expected)
  })
})

describe('drain text', () => {
  const drain = (draining: boolean, active: number, verificationRequired: number): DrainStatus => ({
    draining,
    active,
    verificationRequired,
    ready: draining && active === 0 && verificationRequired === 0,
  })
  it.each([
    [null, '准备升级时暂停接收新任务，已开始的任务可以完成。'],
    [drain(false, 3, 0), '准备升级时暂停接收新任务，已开始的任务可以完成。'],
    [drain(true, 2, 1), '正在维护 · 2 项任务运行中 · 1 项待核验'],
    [drain(true, 0, 1), '正在维护 · 0 项任务运行中 · 1 项待核验'],
    [drain(true, 0, 0), '任务已完成，可以在服务主机升级。'],
  ])('%j reads %j', (status, text) => {
    expect(drainText(status)).toBe(text)
  })
})

const status = (over: Partial<UpdateStatus>): UpdateStatus => ({
  configured: true,
  online: true,
  canInstall: true,
  serverMaintenance: false,
  currentVersion: '1.0.5',
  ...over,
})
const offer = { version: '1.1.0', sequence: 7, artifact: { kind: 'portable', os: 'linux', arch: 'amd64', minOS: '', filename: 'velk-1.1.0-linux-amd64', path: 'x', sha256: 'a', size: 1 } }
const stage = (canInstall: boolean) => ({ stageId: '0123456789abcdef0123456789abcdef', version: '1.1.0', filename: 'velk-1.1.0-linux-amd64', canInstall })

const base: UpdateAreaState = {
  status: null,
  offer: null,
  staged: null,
  role: 'admin',
  busy: false,
  installStarted: false,
  drain: null,
  drainBusy: false,
  manifestChosen: false,
  releaseChosen: false,
}

// What a user sees of the area, one entry per row and button: "label" shown
// and usable, "label(off)" shown and disabled.
function seen(area: UpdateArea): string[] {
  const out: string[] = []
  const button = (label: string, state: { enabled: boolean } | null) => {
    if (state) out.push(state.enabled ? label : `${label}(off)`)
  }
  if (area.status) {
    out.push(area.status.text)
    if (area.status.autoCheck) out.push('自动检查')
    button('检查更新', area.status.check)
  }
  if (area.offer) {
    out.push(`${area.offer.title} ${area.offer.filename}`)
    button('获取已签名的更新', area.offer.download)
  }
  if (area.offline) button('离线更新:校验文件', area.offline.verify)
  if (area.staged) {
    out.push(`${area.staged.filename} ${area.staged.versionText}`)
    button('安装并重启', area.staged.install)
    if (area.staged.saveLink) out.push(`保存发行文件 ${area.staged.saveLink}`)
  }
  if (area.maintenance) {
    out.push(area.maintenance.text)
    button('刷新状态', area.maintenance.refresh)
    button('恢复接收任务', area.maintenance.resume)
    button('进入维护', area.maintenance.enter)
  }
  return out
}

const serverEdition = status({ canInstall: false, serverMaintenance: true })
const draining: DrainStatus = { draining: true, ready: false, active: 2, verificationRequired: 1 }
const idle: DrainStatus = { draining: false, ready: false, active: 0, verificationRequired: 0 }

describe('update area by state', () => {
  it.each<[string, Partial<UpdateAreaState>, string[]]>([
    ['status not read yet', {}, []],
    ['not configured', { status: status({ configured: false, online: false }) }, ['当前版本 1.0.5 · 此构建未配置更新公钥']],
    [
      'not configured, server edition admin',
      { status: status({ configured: false, online: false, canInstall: false, serverMaintenance: true }) },
      ['当前版本 1.0.5 · 此构建未配置更新公钥', '准备升级时暂停接收新任务，已开始的任务可以完成。', '刷新状态'],
    ],
    ['configured, not online, admin', { status: status({ online: false }) }, ['当前版本 1.0.5', '离线更新:校验文件(off)']],
    ['configured, not online, operator', { status: status({ online: false }), role: 'operator' }, ['当前版本 1.0.5']],
    [
      'online, both files chosen',
      { status: status({}), manifestChosen: true, releaseChosen: true },
      ['当前版本 1.0.5', '自动检查', '检查更新', '离线更新:校验文件'],
    ],
    ['online, only the manifest chosen', { status: status({}), manifestChosen: true }, ['当前版本 1.0.5', '自动检查', '检查更新', '离线更新:校验文件(off)']],
    ['online, viewer', { status: status({}), role: 'viewer' }, ['当前版本 1.0.5', '自动检查', '检查更新']],
    [
      'an offer, admin',
      { status: status({}), offer },
      ['当前版本 1.0.5', '自动检查', '检查更新', 'Velk 1.1.0 velk-1.1.0-linux-amd64', '获取已签名的更新', '离线更新:校验文件(off)'],
    ],
    ['an offer, operator', { status: status({}), offer, role: 'operator' }, ['当前版本 1.0.5', '自动检查', '检查更新', 'Velk 1.1.0 velk-1.1.0-linux-amd64']],
    [
      'a step runs',
      { status: status({}), offer, busy: true, manifestChosen: true, releaseChosen: true },
      ['当前版本 1.0.5', '自动检查', '检查更新(off)', 'Velk 1.1.0 velk-1.1.0-linux-amd64', '获取已签名的更新(off)', '离线更新:校验文件(off)'],
    ],
    [
      'a staged release that installs',
      { status: status({ online: false }), staged: stage(true) },
      ['当前版本 1.0.5', '离线更新:校验文件(off)', 'velk-1.1.0-linux-amd64 已校验版本 1.1.0', '安装并重启'],
    ],
    [
      'install started',
      { status: status({}), offer, staged: stage(true), installStarted: true, manifestChosen: true, releaseChosen: true },
      [
        '当前版本 1.0.5',
        '自动检查',
        '检查更新(off)',
        'Velk 1.1.0 velk-1.1.0-linux-amd64',
        '获取已签名的更新(off)',
        '离线更新:校验文件(off)',
        'velk-1.1.0-linux-amd64 已校验版本 1.1.0',
        '安装并重启(off)',
      ],
    ],
    [
      'server edition: a staged release is saved, never installed',
      { status: serverEdition, staged: stage(false), drain: idle },
      [
        '当前版本 1.0.5',
        '自动检查',
        '检查更新',
        '离线更新:校验文件(off)',
        'velk-1.1.0-linux-amd64 已校验版本 1.1.0',
        '保存发行文件 /api/v1/updates/download/0123456789abcdef0123456789abcdef',
        '准备升级时暂停接收新任务，已开始的任务可以完成。',
        '进入维护',
      ],
    ],
  ])('%s', (_, state, expected) => {
    expect(seen(updateArea({ ...base, ...state }))).toEqual(expected)
  })
})

describe('server maintenance rows', () => {
  const rows = (state: Partial<UpdateAreaState>) =>
    seen(updateArea({ ...base, status: status({ configured: false, online: false, canInstall: false, serverMaintenance: true }), ...state })).slice(1)

  it.each<[string, Partial<UpdateAreaState>, string[]]>([
    ['drain unknown', {}, ['准备升级时暂停接收新任务，已开始的任务可以完成。', '刷新状态']],
    ['not draining', { drain: idle }, ['准备升级时暂停接收新任务，已开始的任务可以完成。', '进入维护']],
    ['not draining while an update step runs', { drain: idle, busy: true }, ['准备升级时暂停接收新任务，已开始的任务可以完成。', '进入维护(off)']],
    ['draining', { drain: draining }, ['正在维护 · 2 项任务运行中 · 1 项待核验', '刷新状态', '恢复接收任务']],
    [
      'ready',
      { drain: { draining: true, ready: true, active: 0, verificationRequired: 0 } },
      ['任务已完成，可以在服务主机升级。', '刷新状态', '恢复接收任务'],
    ],
    ['a drain request runs', { drain: draining, drainBusy: true }, ['正在维护 · 2 项任务运行中 · 1 项待核验', '刷新状态(off)', '恢复接收任务(off)']],
    ['a drain request runs, not draining', { drain: idle, drainBusy: true }, ['准备升级时暂停接收新任务，已开始的任务可以完成。', '进入维护(off)']],
  ])('%s', (_, state, expected) => {
    expect(rows(state)).toEqual(expected)
  })

  it.each(['operator', 'viewer'])('are hidden from the role %s', (role) => {
    expect(updateArea({ ...base, status: serverEdition, drain: draining, role }).maintenance).toBeNull()
  })
})
