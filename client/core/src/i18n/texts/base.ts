import type { Texts } from '../types';

// Brand, common words, errors, toasts, connection, updates, day words, quick times, count nouns.
export const base: Texts = {
  'brand.tagline': ['La red de trabajo entre empresas', 'The work network between companies'],
  'brand.network': ['la red de trabajo entre empresas', 'the work network between companies'],

  'common.cancel': ['Cancelar', 'Cancel'],
  'common.close': ['Cerrar', 'Close'],
  'common.done': ['Listo', 'Done'],
  'common.copy': ['Copiar', 'Copy'],
  'common.copied': ['Copiado', 'Copied'],
  'common.loading': ['Cargando…', 'Loading…'],
  'common.wait': ['Un momento…', 'One moment…'],
  'common.back': ['Volver', 'Back'],
  'common.message': ['Mensaje', 'Message'],
  'common.directMessage': ['Mensaje directo', 'Direct message'],
  'common.you': ['(tú)', '(you)'],
  'common.participant': ['Participante', 'Participant'],
  'common.noCompany': ['Sin empresa', 'No company'],
  'common.guest': ['Tercero invitado', 'Guest'],
  'common.guests': ['Terceros invitados', 'Guests'],
  'common.agents': ['Agentes', 'Agents'],
  'common.error': ['No se pudo completar', 'Could not complete'],
  'common.and': ['y', 'and'],
  'common.save': ['Guardar', 'Save'],
  'common.none': ['Nadie', 'Nobody'],
  'common.remove': ['Quitar', 'Remove'],
  'common.saving': ['Guardando…', 'Saving…'],
  'common.saved': ['Guardado', 'Saved'],
  'common.search': ['Buscar', 'Search'],
  'common.all': ['Todos', 'All'],
  'common.unsaved': ['Tienes cambios sin guardar', 'You have unsaved changes'],
  'common.discardChanges': ['¿Descartar los cambios?', 'Discard changes?'],
  'common.youShort': ['Tú', 'You'],
  'common.clear': ['Borrar', 'Clear'],

  'err.confirm_used': [
    'Este enlace ya se usó. Entra con tu correo y contraseña.',
    'This link was already used. Sign in with your email and password.',
  ],
  'err.confirm_expired': [
    'El enlace venció. Vuelve a crear la cuenta para recibir uno nuevo.',
    'The link expired. Create the account again to get a new one.',
  ],
  'err.screen_share_failed': [
    'No se pudo compartir la pantalla. Revisa el permiso de grabación de pantalla del sistema.',
    "Couldn't share your screen. Check the system's screen recording permission.",
  ],
  'err.link_revoked': [
    'Este enlace ya no sirve. Pide uno nuevo.',
    'This link no longer works. Ask for a new one.',
  ],
  'err.call_not_live': ['No hay nadie en la llamada ahora.', 'Nobody is in the call right now.'],
  'err.call_full': [
    'La llamada ya tiene el máximo de invitados.',
    'The call already has the maximum number of guests.',
  ],
  'err.calls_disabled': ['Las llamadas todavía no están activas.', "Calls aren't enabled yet."],
  'err.mic_denied': [
    'El navegador no dio permiso al micrófono. Actívalo en el candado de la barra de direcciones.',
    "The browser didn't get permission for the microphone. Turn it on from the padlock in the address bar.",
  ],
  'err.mic_blocked_os': [
    'Tu computador no deja que el navegador use el micrófono. En Mac: Configuración del Sistema › Privacidad y seguridad › Micrófono, activa tu navegador y ciérralo y ábrelo de nuevo. En Windows: Configuración › Privacidad y seguridad › Micrófono, permite el acceso a las aplicaciones de escritorio y vuelve a abrir el navegador.',
    "Your computer isn't letting the browser use the microphone. On Mac: System Settings › Privacy & Security › Microphone, turn on your browser, then quit and reopen it. On Windows: Settings › Privacy & security › Microphone, allow desktop apps access and reopen the browser.",
  ],
  'err.mic_busy': [
    'Otra aplicación está usando el micrófono o la cámara (Teams, Zoom, Meet…). Ciérrala e intenta de nuevo.',
    'Another app is using the microphone or camera (Teams, Zoom, Meet…). Close it and try again.',
  ],
  'err.mic_missing': [
    'No encontré un micrófono. Conecta uno (o unos audífonos con micrófono) e intenta de nuevo.',
    "I couldn't find a microphone. Plug one in (or a headset with a mic) and try again.",
  ],
  'err.call_connect_failed': [
    'No se pudo conectar la llamada. Intenta de nuevo.',
    "Couldn't connect the call. Try again.",
  ],
  'err.call_busy': [
    'Otra empresa del chat tiene una llamada en curso. Intenta cuando termine.',
    'Another company in this chat has a call going on. Try again when it ends.',
  ],
  'err.updating': [
    'wendro se está actualizando. Vuelve a intentar en unos segundos.',
    'wendro is updating. Try again in a few seconds.',
  ],
  'err.unauthorized': ['Correo o contraseña incorrectos', 'Wrong email or password'],
  'err.conflict': ['Ya existe o ya no es válido', 'It already exists or is no longer valid'],
  'err.forbidden': ['No tienes permiso para esto', "You don't have permission for this"],
  'err.not_found': ['No encontrado o fuera de tu alcance', 'Not found or out of your reach'],
  'err.rate_limited': ['Demasiados intentos. Espera un momento.', 'Too many tries. Wait a moment.'],
  'err.bad_request': ['Revisa los datos', 'Check the details'],
  'err.internal': ['Error interno. Intenta de nuevo.', 'Internal error. Try again.'],
  'err.storage_unavailable': [
    'Subir archivos aún no está habilitado en el servidor.',
    "File uploads aren't enabled on the server yet.",
  ],
  'err.network': ['Sin conexión con el servidor', 'No connection to the server'],
  'err.domain_claimed': [
    'Tu empresa ya está en wendro. Pide a su administrador que te invite.',
    'Your company is already on wendro. Ask its admin to invite you.',
  ],
  'err.sso_expired': [
    'El inicio de sesión venció. Inténtalo de nuevo.',
    'The sign-in expired. Try again.',
  ],
  'err.sso_state': [
    'No pudimos confirmar el inicio de sesión en este navegador. Inténtalo de nuevo.',
    "We couldn't confirm the sign-in in this browser. Try again.",
  ],
  'err.sso_cancelled': ['Cancelaste el inicio de sesión.', 'You cancelled the sign-in.'],
  'err.sso_failed': [
    'No pudimos completar el inicio de sesión.',
    "We couldn't complete the sign-in.",
  ],
  'err.sso_unavailable': [
    'Este inicio de sesión aún no está disponible.',
    "This sign-in isn't available yet.",
  ],
  'err.sso_personal_account': [
    'Usa tu cuenta de Microsoft de trabajo; las cuentas personales no están habilitadas.',
    "Use your work Microsoft account; personal accounts aren't enabled.",
  ],
  'err.sso_email_unverified': [
    'Tu proveedor no ha verificado este correo. Entra con tu correo y contraseña.',
    "Your provider hasn't verified this email. Sign in with your email and password.",
  ],
  'err.account_disabled': ['Esta cuenta está desactivada.', 'This account is disabled.'],
  'err.side_outsider': [
    'Solo puedes sumar a participantes de este chat o a colegas de tu empresa.',
    'You can only add people from this chat or colleagues from your company.',
  ],
  'err.blocked_user': [
    'No se puede contactar a esta persona porque hay un bloqueo activo.',
    "You can't contact this person because there's an active block.",
  ],
  'err.has_digital_signature': [
    'Este PDF ya tiene una firma digital',
    'This PDF already has a digital signature',
  ],
  'err.encrypted_pdf': [
    'Este PDF tiene contraseña: no se puede firmar',
    "This PDF has a password: it can't be signed",
  ],
  'err.not_pdf': ['Este archivo no es un PDF', "This file isn't a PDF"],
  'err.invalid_pdf': ['No pude leer este PDF', "I couldn't read this PDF"],
  'err.too_many_signatures': [
    'Ya tienes demasiadas firmas guardadas',
    'You already have too many saved signatures',
  ],
  'err.view_once': [
    'Los mensajes de una sola vista no se pueden editar, reenviar, fijar ni convertir en tarea',
    "View-once messages can't be edited, forwarded, pinned or turned into tasks",
  ],
  'err.already_opened': ['Ya abriste este mensaje', 'You already opened this message'],
  'err.expired': ['Este mensaje ya no está disponible', 'This message is no longer available'],

  'toast.markedRead': ['Marcado como leído', 'Marked as read'],
  'toast.copied': ['Copiado', 'Copied'],
  'toast.linkCopied': [
    'Enlace copiado · solo abre para quien tiene acceso',
    'Link copied · it only opens for people with access',
  ],
  'toast.slackCopied': [
    'Copiado con formato de Slack · pégalo en el canal',
    'Copied in Slack format · paste it in the channel',
  ],
  'toast.teamsCopied': ['Copiado · pégalo en Teams', 'Copied · paste it in Teams'],
  'toast.reminderSet': ['Te lo recuerdo {when}', "I'll remind you {when}"],
  'toast.pinned': ['Fijado', 'Pinned'],
  'toast.unpinned': ['Quitado de fijados', 'Unpinned'],
  'toast.muted': ['Silenciado', 'Muted'],
  'toast.unmuted': ['Notificaciones reactivadas', 'Notifications back on'],
  'toast.markedUnread': ['Marcado como no leído', 'Marked as unread'],
  'toast.sent': ['Enviado', 'Sent'],

  'conn.connecting': ['Conectando…', 'Connecting…'],
  'conn.offline': [
    'Sin conexión. Tus mensajes quedan en cola y se envían al volver.',
    "You're offline. Your messages wait in line and go out when you're back.",
  ],

  'update.web': ['Hay una versión nueva de wendro.', "There's a new version of wendro."],
  'update.reload': ['Recargar', 'Reload'],
  'update.desktop': [
    'Actualización disponible · wendro {v} para escritorio.',
    'Update available · wendro {v} for desktop.',
  ],
  'update.download': ['Descargar', 'Download'],

  'day.today': ['Hoy', 'Today'],
  'day.yesterday': ['Ayer', 'Yesterday'],

  'when.20m': ['En 20 minutos', 'In 20 minutes'],
  'when.1h': ['En 1 hora', 'In 1 hour'],
  'when.3h': ['En 3 horas', 'In 3 hours'],
  'when.tomorrow': ['Mañana a las 9:00', 'Tomorrow at 9:00'],
  'when.monday': ['El lunes a las 9:00', 'Monday at 9:00'],
  'when.custom': ['Elegir fecha y hora…', 'Pick a date and time…'],

  'n.newMessage': ['mensaje nuevo', 'new message'],
  'n.newMessages': ['mensajes nuevos', 'new messages'],
  'n.conversation': ['conversación', 'conversation'],
  'n.conversations': ['conversaciones', 'conversations'],
  'n.space': ['espacio', 'space'],
  'n.spaces': ['espacios', 'spaces'],
  'n.company': ['empresa', 'company'],
  'n.companies': ['empresas', 'companies'],
  'n.group': ['grupo', 'group'],
  'n.groups': ['grupos', 'groups'],
  'n.participant': ['participante', 'participant'],
  'n.participants': ['participantes', 'participants'],
};
