import { darkTheme, lightTheme, type GlobalThemeOverrides } from 'naive-ui'
import type { ThemeMode } from './theme'

const fontFamily = '"Inter", "Segoe UI", "Microsoft YaHei UI", "PingFang SC", system-ui, sans-serif'
const fontFamilyMono = '"JetBrains Mono", "Cascadia Code", Consolas, monospace'
const small = '12px'
const body = '13px'
const title = '18px'
const regular = '400'

interface Palette {
  body: string
  raised: string
  text: string
  secondary: string
  border: string
  primary: string
  primaryHover: string
  primaryPressed: string
  primaryText: string
  status: string
  statusHover: string
  statusPressed: string
  focus: string
  tableHeader: string
  tableHover: string
  tableBorder: string
  nodeActive: string
  nodeHover: string
}

const palettes: Record<ThemeMode, Palette> = {
  light: {
    body: '#FFFFFF',
    raised: '#FFFFFF',
    text: '#1C1C1C',
    secondary: '#666666',
    border: '#E5E5E5',
    primary: '#000000',
    primaryHover: '#2C2C2C',
    primaryPressed: '#414141',
    primaryText: '#FFFFFF',
    status: '#616161',
    statusHover: '#4D4D4D',
    statusPressed: '#393939',
    focus: '#777777',
    tableHeader: '#F8F8F8',
    tableHover: '#F7F7F7',
    tableBorder: '#EEEEEE',
    nodeActive: '#EBEBEB',
    nodeHover: '#F2F2F2',
  },
  dark: {
    body: '#181818',
    raised: '#202020',
    text: '#F3F3F3',
    secondary: '#ABABAB',
    border: '#353535',
    primary: '#FFFFFF',
    primaryHover: '#EBEBEB',
    primaryPressed: '#D8D8D8',
    primaryText: '#181818',
    status: '#B6B6B6',
    statusHover: '#CECECE',
    statusPressed: '#A5A5A5',
    focus: '#A1A1A1',
    tableHeader: '#202020',
    tableHover: '#252525',
    tableBorder: '#2B2B2B',
    nodeActive: '#2E2E2E',
    nodeHover: '#252525',
  },
}

function statusColors(kind: 'info' | 'success' | 'warning' | 'error', p: Palette): GlobalThemeOverrides['common'] {
  // Status is never told by hue: every status colour is the same grey.
  return {
    [`${kind}Color`]: p.status,
    [`${kind}ColorHover`]: p.statusHover,
    [`${kind}ColorPressed`]: p.statusPressed,
    [`${kind}ColorSuppl`]: p.statusHover,
  }
}

export function naiveTheme(mode: ThemeMode) {
  return mode === 'dark' ? darkTheme : lightTheme
}

export function naiveOverrides(mode: ThemeMode): GlobalThemeOverrides {
  const p = palettes[mode]
  const focusedInput = {
    border: `1px solid ${p.border}`,
    borderFocus: `1px solid ${p.focus}`,
    boxShadowFocus: 'none',
    borderHover: `1px solid ${p.border}`,
  }
  return {
    common: {
      fontFamily,
      fontFamilyMono,
      fontSizeMini: small,
      fontSizeTiny: small,
      fontSizeSmall: small,
      fontSize: body,
      fontSizeMedium: body,
      fontSizeLarge: body,
      fontSizeHuge: title,
      fontWeight: regular,
      fontWeightStrong: regular,
      heightSmall: '28px',
      heightMedium: '32px',
      borderRadius: '5px',
      borderRadiusSmall: '5px',
      bodyColor: p.body,
      inputColor: p.body,
      cardColor: p.raised,
      modalColor: p.raised,
      popoverColor: p.raised,
      tableColor: p.body,
      tableHeaderColor: p.tableHeader,
      tableColorHover: p.tableHover,
      textColorBase: p.text,
      textColor1: p.text,
      textColor2: p.text,
      textColor3: p.secondary,
      borderColor: p.border,
      dividerColor: p.border,
      primaryColor: p.primary,
      primaryColorHover: p.primaryHover,
      primaryColorPressed: p.primaryPressed,
      primaryColorSuppl: p.primaryHover,
      ...statusColors('info', p),
      ...statusColors('success', p),
      ...statusColors('warning', p),
      ...statusColors('error', p),
    },
    Button: {
      textColorPrimary: p.primaryText,
      textColorHoverPrimary: p.primaryText,
      textColorPressedPrimary: p.primaryText,
      textColorFocusPrimary: p.primaryText,
      textColorDisabledPrimary: p.primaryText,
      fontWeight: regular,
    },
    Input: {
      ...focusedInput,
      color: p.body,
      colorFocus: p.body,
    },
    InternalSelection: {
      ...focusedInput,
      borderActive: `1px solid ${p.focus}`,
      boxShadowActive: 'none',
      color: p.body,
      colorActive: p.body,
    },
    Card: {
      color: p.raised,
      titleFontSizeSmall: title,
      titleFontSizeMedium: title,
      titleFontSizeLarge: title,
      titleFontSizeHuge: title,
      titleFontWeight: regular,
    },
    Dialog: { color: p.raised, titleFontSize: title, titleFontWeight: regular },
    Modal: { color: p.raised },
    DataTable: {
      thColor: p.tableHeader,
      tdColor: p.body,
      tdColorHover: p.tableHover,
      borderColor: p.tableBorder,
      thPaddingSmall: '7px 10px',
      tdPaddingSmall: '6px 10px',
      thFontWeight: regular,
    },
    // The common border is too faint for an empty check box on a selected row.
    Checkbox: { border: `1px solid ${p.focus}` },
    Tree: { nodeColorActive: p.nodeActive, nodeColorHover: p.nodeHover },
    Tabs: { tabFontWeightActive: regular },
  }
}
