/// <reference types="vite/client" />

declare global {
  interface Window {
    /** Set by the executable in the index page: the client talks to its server. */
    __VELK_BACKEND__?: boolean
    /** Set by the executable when accounts are configured: the login asks for an account name. */
    __VELK_ACCOUNT_LOGIN__?: boolean
  }
}

export {}
