// What the settings page shows, worked out from its state: the colour-scheme
// radios and their keys, the account line and the rows of the update area.
import type { AvailableRelease, DrainStatus, Identity, StagedRelease, UpdateStatus } from '@/api/records'
import type { ThemePreference } from '@/shell/theme'
import { cycleKeyTarget } from '@/lib/key-cycle'

export type SettingsSection = 'appearance' | 'general'

export const sectionLabels: Record<SettingsSection, string> = {
  appearance: '外观',
  general: '常规',
}

export const themeChoices: ReadonlyArray<{ value: ThemePreference; label: string }> = [
  { value: 'system', label: '跟随系统' },
  { value: 'light', label: '浅色' },
  { value: 'dark', label: '深色' },
]

export const roleLabels: Record<string, string> = {
  admin: '管理员',
  operator: '发布员',
  viewer: '查看员',
}

export function roleLabel(role: string): string {
  return roleLabels[role] ?? role
}

/** The account line, or null when the identity has no user name (no access control). */
export function accountText(identity: Identity | undefined, accountLogin: boolean): string | null {
  if (!identity?.username) return null
  return accountLogin ? `${identity.username} · ${roleLabel(identity.role)}` : '共享管理口令'
}

export interface KeyModifiers {
  altKey: boolean
  ctrlKey: boolean
  metaKey: boolean
}

/**
 * The choice a key moves to from `index` among `count` radios, or null when
 * the key is not the radio group's (it is then left to the browser).
 */
export function radioKeyTarget(key: string, index: number, count: number, modifiers: KeyModifiers): number | null {
  if (modifiers.altKey || modifiers.ctrlKey || modifiers.metaKey) return null
  return cycleKeyTarget(key, index, count, ['ArrowLeft', 'ArrowUp'], ['ArrowRight', 'ArrowDown'])
}

export function drainText(drain: DrainStatus | null): string {
  if (drain?.ready) return '任务已完成，可以在服务主机升级。'
  if (drain?.draining) return `正在维护 · ${drain.active} 项任务运行中 · ${drain.verificationRequired} 项待核验`
  return '准备升级时暂停接收新任务，已开始的任务可以完成。'
}

/** A button of the update area: absent when not shown, else whether it can be pressed. */
export type Action = { enabled: boolean } | null

export interface UpdateAreaState {
  status: UpdateStatus | null
  offer: AvailableRelease | null
  staged: StagedRelease | null
  role: string
  /** A check, download, offline check or install runs. */
  busy: boolean
  installStarted: boolean
  drain: DrainStatus | null
  drainBusy: boolean
  manifestChosen: boolean
  releaseChosen: boolean
}

export interface UpdateArea {
  status: { text: string; autoCheck: boolean; check: Action } | null
  offer: { title: string; filename: string; download: Action } | null
  offline: { verify: { enabled: boolean } } | null
  staged: { filename: string; versionText: string; install: Action; saveLink: string | null } | null
  maintenance: { text: string; refresh: Action; resume: Action; enter: Action } | null
}

const action = (shown: boolean, enabled: boolean): Action => (shown ? { enabled } : null)

/** The rows of the update area, top to bottom, for one state of the page. */
export function updateArea(s: UpdateAreaState): UpdateArea {
  const admin = s.role === 'admin'
  // Once an install started, nothing may start another update step.
  const free = !s.busy && !s.installStarted
  const status = s.status
  if (!status) return { status: null, offer: null, offline: null, staged: null, maintenance: null }

  const area: UpdateArea = {
    status: {
      text: `当前版本 ${status.currentVersion}` + (status.configured ? '' : ' · 此构建未配置更新公钥'),
      autoCheck: status.online,
      check: action(status.online, free),
    },
    offer: s.offer
      ? { title: `Velk ${s.offer.version}`, filename: s.offer.artifact.filename, download: action(admin, free) }
      : null,
    offline: status.configured && admin ? { verify: { enabled: free && s.manifestChosen && s.releaseChosen } } : null,
    staged: s.staged
      ? {
          filename: s.staged.filename,
          versionText: `已校验版本 ${s.staged.version}`,
          install: action(s.staged.canInstall, free),
          saveLink: s.staged.canInstall ? null : `/api/v1/updates/download/${encodeURIComponent(s.staged.stageId)}`,
        }
      : null,
    maintenance: null,
  }
  if (status.serverMaintenance && admin) {
    const known = s.drain !== null
    const draining = s.drain?.draining === true
    area.maintenance = {
      text: drainText(s.drain),
      refresh: action(!known || draining, !s.drainBusy),
      resume: action(draining, !s.drainBusy),
      enter: action(known && !draining, !s.drainBusy && !s.busy),
    }
  }
  return area
}
