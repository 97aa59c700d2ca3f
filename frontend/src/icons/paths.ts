// The line icons, drawn on a 24 by 24 grid as stroke paths (stroke 1.8,
// round caps and joins, no fill).

const circle = (cx: number, cy: number, r: number) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`
const dot = (cx: number, cy: number) => circle(cx, cy, 0.9)
const file = ['M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z', 'M14 3v5h5']

function gear(): string {
  // Eight teeth: an outline that alternates between an outer and an inner radius.
  const points: string[] = []
  const teeth = 8
  const step = (2 * Math.PI) / teeth
  for (let i = 0; i < teeth; i++) {
    const base = i * step
    for (const [angle, radius] of [
      [base - 0.15, 9.2],
      [base + 0.15, 9.2],
      [base + 0.27, 7.1],
      [base + step - 0.27, 7.1],
    ] as const) {
      points.push(`${(12 + radius * Math.cos(angle)).toFixed(2)} ${(12 + radius * Math.sin(angle)).toFixed(2)}`)
    }
  }
  return 'M' + points.join('L') + 'z'
}

export const iconPaths = {
  'arrow-left': ['M19 12H5', 'M11 18l-6-6 6-6'],
  'arrow-right': ['M5 12h14', 'M13 6l6 6-6 6'],
  'chevron-down': ['M6 9l6 6 6-6'],
  'chevron-right': ['M9 6l6 6-6 6'],
  'chevron-left': ['M15 6l-6 6 6 6'],
  'chevrons-left': ['M11 17l-5-5 5-5', 'M18 17l-5-5 5-5'],
  'chevrons-right': ['M6 17l5-5-5-5', 'M13 17l5-5-5-5'],
  ellipsis: [dot(5, 12), dot(12, 12), dot(19, 12)],
  check: ['M5 12.5l4.5 4.5L19 7.5'],
  copy: [
    'M11 9h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-8a2 2 0 0 1-2-2v-8a2 2 0 0 1 2-2z',
    'M5 15h-.5A1.5 1.5 0 0 1 3 13.5v-9A1.5 1.5 0 0 1 4.5 3h9A1.5 1.5 0 0 1 15 4.5V5',
  ],
  download: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  history: ['M3.5 12a8.5 8.5 0 1 0 2.5-6L3.5 8.5', 'M3.5 3.5v5h5', 'M12 7.5V12l3 2'],
  pencil: ['M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4z', 'M14.5 5.5l3 3'],
  plus: ['M12 5v14', 'M5 12h14'],
  'refresh-cw': [
    'M20 11a8 8 0 0 0-13.7-4.7L4 8.5',
    'M4 4v4.5h4.5',
    'M4 13a8 8 0 0 0 13.7 4.7L20 15.5',
    'M20 20v-4.5h-4.5',
  ],
  'rotate-ccw': ['M3.5 12a8.5 8.5 0 1 0 2.5-6L3.5 8.5', 'M3.5 3.5v5h5'],
  search: [circle(11, 11, 6.5), 'M20 20l-4.3-4.3'],
  'trash-2': ['M4 7h16', 'M10 11v6', 'M14 11v6', 'M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12', 'M9 7V4h6v3'],
  x: ['M6 6l12 12', 'M18 6L6 18'],
  minus: ['M5 12h14'],
  'window-maximize': ['M6 5h12a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z'],
  'window-restore': ['M6 9h8a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-8a1 1 0 0 1 1-1z', 'M9 9V6a1 1 0 0 1 1-1h8a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1h-3'],
  archive: ['M3 5a1 1 0 0 1 1-1h16a1 1 0 0 1 1 1v3H3z', 'M5 8v11a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8', 'M10 12h4'],
  database: [
    'M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3z',
    'M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6',
    'M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3',
  ],
  'database-plus': [
    'M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3z',
    'M4 6v12c0 1.7 3.6 3 8 3 .7 0 1.4 0 2-.1',
    'M20 6v5.5',
    'M4 12c0 1.7 3.6 3 8 3 .7 0 1.4 0 2-.1',
    'M19 15v6',
    'M16 18h6',
  ],
  'archive-file': [...file, 'M10 6h1', 'M10 9h1', 'M10 12h1', 'M9.5 15h2v3h-2z'],
  'json-file': [
    ...file,
    'M10 12c-1 0-1 .6-1 1.5s0 1.5-1 1.5c1 0 1 .6 1 1.5s0 1.5 1 1.5',
    'M14 12c1 0 1 .6 1 1.5s0 1.5 1 1.5c-1 0-1 .6-1 1.5s0 1.5-1 1.5',
  ],
  'upload-file': [...file, 'M12 18v-6', 'M9.5 14.5L12 12l2.5 2.5'],
  folder: ['M3 6.5A2.5 2.5 0 0 1 5.5 4H9l2 2.5h7.5A2.5 2.5 0 0 1 21 9v8.5a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5z'],
  'open-folder': [
    'M4 19a1.5 1.5 0 0 1-1-1.4V6.5A2.5 2.5 0 0 1 5.5 4H9l2 2.5h6A2.5 2.5 0 0 1 19.5 9v1',
    'M4 19l2.6-7.6A2 2 0 0 1 8.5 10H21l-2.7 8.1A2.5 2.5 0 0 1 15.9 20H5.2A1.3 1.3 0 0 1 4 19z',
  ],
  'disk-drive': [
    'M3 14l2.5-8.5A2 2 0 0 1 7.4 4h9.2a2 2 0 0 1 1.9 1.5L21 14',
    'M3 14h18v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
    'M6.5 17h1',
    'M10 17h1',
  ],
  'primary-key': [circle(8, 16, 4), 'M10.9 13.1L20 4', 'M16 8l3 3', 'M13.5 10.5l2 2'],
  'new-package': [
    'M20 12.5V7.5L12 3 4 7.5v9l8 4.5 1-.6',
    'M4 7.5l8 4.5 8-4.5',
    'M12 12v9',
    'M18.5 15v6',
    'M15.5 18h6',
  ],
  table: ['M5 4h14a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z', 'M4 9.5h16', 'M4 14.5h16', 'M10 9.5V20'],
  view: ['M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z', circle(12, 12, 3)],
  'view-hidden': [
    'M10.5 5.6A9 9 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.3 3.1',
    'M6.6 6.9C3.9 8.7 2.5 12 2.5 12S6 18.5 12 18.5a8.8 8.8 0 0 0 4.9-1.5',
    'M9.9 9.9a3 3 0 0 0 4.2 4.2',
    'M3.5 3.5l17 17',
  ],
  code: ['M8 7l-5 5 5 5', 'M16 7l5 5-5 5', 'M13.5 4.5l-3 15'],
  success: [circle(12, 12, 9), 'M8 12.5l2.7 2.7L16 9.8'],
  notice: ['M6 9.5a6 6 0 0 1 12 0c0 5.5 2.5 7 2.5 7h-17S6 15 6 9.5z', 'M10 20a2 2 0 0 0 4 0'],
  error: [circle(12, 12, 9), 'M9 9l6 6', 'M15 9l-6 6'],
  info: [circle(12, 12, 9), 'M12 11v5.5', 'M12 7.6v.2'],
  warning: [
    'M10.3 4.2L2.7 17.5a2 2 0 0 0 1.7 3h15.2a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z',
    'M12 9.5v4',
    'M12 16.8v.2',
  ],
  loading: ['M12 3a9 9 0 1 0 9 9'],
  sync: ['M4 8h15', 'M15.5 4.5L19 8l-3.5 3.5', 'M20 16H5', 'M8.5 12.5L5 16l3.5 3.5'],
  versions: ['M12 3l9 4.5-9 4.5-9-4.5z', 'M3 12l9 4.5 9-4.5', 'M3 16.5l9 4.5 9-4.5'],
  rules: ['M3.5 15.5L15.5 3.5l5 5-12 12z', 'M7.5 11.5l2 2', 'M10.5 8.5l2 2', 'M13.5 5.5l2 2'],
  settings: [gear(), circle(12, 12, 3)],
  compare: [
    circle(6, 6, 2.5),
    circle(18, 18, 2.5),
    'M13 6h3a2 2 0 0 1 2 2v7.5',
    'M6 8.5V16a2 2 0 0 0 2 2h3',
    'M15 3.5L12.5 6 15 8.5',
    'M9 15.5l2.5 2.5L9 20.5',
  ],
  conversion: [
    'M4 4h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z',
    'M15 13h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-5a1 1 0 0 1-1-1v-5a1 1 0 0 1 1-1z',
    'M6.5 14v2.5a2 2 0 0 0 2 2H11',
    'M17.5 10V7.5a2 2 0 0 0-2-2H13',
    'M9.5 16.5l2 2-2 2',
    'M14.5 3.5l-2 2 2 2',
  ],
  checklist: ['M4 6.5l1.5 1.5L8 5.5', 'M4 12.5l1.5 1.5L8 11.5', 'M4 18.5l1.5 1.5L8 17.5', 'M11 7h9', 'M11 13h9', 'M11 19h9'],
  'rule-book': [
    'M5 19V5.5A2.5 2.5 0 0 1 7.5 3H19v15H7.5A2.5 2.5 0 0 0 5 20.5',
    'M5 20.5A0.5 0.5 0 0 0 7.5 21H19',
    'M9 7.5h6',
    'M9 11h4',
  ],
  'learn-rules': ['M2.5 9L12 4.5 21.5 9 12 13.5z', 'M6.5 11v5c0 1.5 2.5 3 5.5 3s5.5-1.5 5.5-3v-5', 'M21.5 9v5'],
  locked: ['M6 11h12a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-8a1 1 0 0 1 1-1z', 'M8 11V7.5a4 4 0 0 1 8 0V11'],
  'system-theme': ['M4 4.5h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-10a1 1 0 0 1 1-1z', 'M8 20.5h8', 'M12 16.5v4'],
  'dark-theme': ['M20 14.5A8.5 8.5 0 0 1 9.5 4 8.5 8.5 0 1 0 20 14.5z'],
  'light-theme': [
    circle(12, 12, 4),
    'M12 2.5v2',
    'M12 19.5v2',
    'M2.5 12h2',
    'M19.5 12h2',
    'M5.3 5.3l1.4 1.4',
    'M17.3 17.3l1.4 1.4',
    'M5.3 18.7l1.4-1.4',
    'M17.3 6.7l1.4-1.4',
  ],
} satisfies Record<string, string[]>

export type IconName = keyof typeof iconPaths

export const iconNames = Object.keys(iconPaths) as IconName[]
