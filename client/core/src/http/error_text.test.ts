import { describe, expect, it } from 'vitest';
import { ApiError, apiErrorFrom, clientErrors } from './api_error';
import { errorText } from './error_text';

const serviceError = (code: string, message = '', details?: unknown, status = 400) =>
  apiErrorFrom(status, 'Status Text', JSON.stringify({ error: { code, message, details } }));

describe('error text rules', () => {
  it.each([
    [
      '502 updating',
      apiErrorFrom(502, 'Bad Gateway', '{"error":{"code":"http_502"}}'),
      'es',
      'wendro se está actualizando. Vuelve a intentar en unos segundos.',
    ],
    [
      '504 updating',
      new ApiError(504, 'http_504', 'Gateway Timeout'),
      'es',
      'wendro se está actualizando. Vuelve a intentar en unos segundos.',
    ],
    [
      'bad_request paths, distinct',
      serviceError('bad_request', 'Invalid', [
        { path: 'body' },
        { path: 'body' },
        { path: 'mentions.0.length' },
      ]),
      'es',
      'Revisa los datos: body, mentions.0.length',
    ],
    [
      'bad_request array paths joined with dots',
      serviceError('bad_request', '', [{ path: ['members', 0] }]),
      'en',
      'Check the details: members.0',
    ],
    [
      'bad_request details without path',
      serviceError('bad_request', '', [{ message: 'x' }]),
      'es',
      'Revisa los datos',
    ],
    [
      'known code, Spanish prefers the service words',
      serviceError('forbidden', 'Solo admins'),
      'es',
      'Solo admins',
    ],
    [
      'known code, English uses the dictionary',
      serviceError('forbidden', 'Solo admins'),
      'en',
      "You don't have permission for this",
    ],
    [
      'known code without service words',
      apiErrorFrom(429, 'Too Many Requests', ''),
      'es',
      'Demasiados intentos. Espera un momento.',
    ],
    [
      'client network error uses the dictionary entry',
      clientErrors.network(),
      'es',
      'Sin conexión con el servidor',
    ],
    ['fetch failure', new TypeError('Failed to fetch'), 'es', 'Sin conexión con el servidor'],
    [
      'unknown code falls back to the message',
      new ApiError(418, 'teapot', 'Soy una tetera'),
      'es',
      'Soy una tetera',
    ],
    [
      'client error without dictionary entry',
      clientErrors.sessionChanged(),
      'es',
      'La sesión cambió. Vuelve a intentarlo en la cuenta actual.',
    ],
    ['nothing at all', new ApiError(418, 'teapot', ''), 'es', 'No se pudo completar'],
    ['not an error value', 'boom', 'en', 'Could not complete'],
  ] as const)('%s', (_name, error, lang, expected) => {
    expect(errorText(error, lang)).toBe(expected);
  });

  // Every row of the code table, with no message from the service.
  it.each([
    ['unauthorized', 'Correo o contraseña incorrectos'],
    ['conflict', 'Ya existe o ya no es válido'],
    ['forbidden', 'No tienes permiso para esto'],
    ['not_found', 'No encontrado o fuera de tu alcance'],
    ['rate_limited', 'Demasiados intentos. Espera un momento.'],
    ['bad_request', 'Revisa los datos'],
    ['internal', 'Error interno. Intenta de nuevo.'],
    ['network', 'Sin conexión con el servidor'],
    ['updating', 'wendro se está actualizando. Vuelve a intentar en unos segundos.'],
    ['storage_unavailable', 'Subir archivos aún no está habilitado en el servidor.'],
    ['confirm_used', 'Este enlace ya se usó. Entra con tu correo y contraseña.'],
    ['confirm_expired', 'El enlace venció. Vuelve a crear la cuenta para recibir uno nuevo.'],
    ['domain_claimed', 'Tu empresa ya está en wendro. Pide a su administrador que te invite.'],
    ['sso_expired', 'El inicio de sesión venció. Inténtalo de nuevo.'],
    [
      'sso_state',
      'No pudimos confirmar el inicio de sesión en este navegador. Inténtalo de nuevo.',
    ],
    ['sso_cancelled', 'Cancelaste el inicio de sesión.'],
    ['sso_failed', 'No pudimos completar el inicio de sesión.'],
    ['sso_unavailable', 'Este inicio de sesión aún no está disponible.'],
    [
      'sso_personal_account',
      'Usa tu cuenta de Microsoft de trabajo; las cuentas personales no están habilitadas.',
    ],
    [
      'sso_email_unverified',
      'Tu proveedor no ha verificado este correo. Entra con tu correo y contraseña.',
    ],
    ['account_disabled', 'Esta cuenta está desactivada.'],
    ['link_revoked', 'Este enlace ya no sirve. Pide uno nuevo.'],
    ['side_outsider', 'Solo puedes sumar a participantes de este chat o a colegas de tu empresa.'],
    ['blocked_user', 'No se puede contactar a esta persona porque hay un bloqueo activo.'],
    [
      'view_once',
      'Los mensajes de una sola vista no se pueden editar, reenviar, fijar ni convertir en tarea',
    ],
    ['already_opened', 'Ya abriste este mensaje'],
    ['expired', 'Este mensaje ya no está disponible'],
    ['call_not_live', 'No hay nadie en la llamada ahora.'],
    ['call_full', 'La llamada ya tiene el máximo de invitados.'],
    ['calls_disabled', 'Las llamadas todavía no están activas.'],
    ['call_busy', 'Otra empresa del chat tiene una llamada en curso. Intenta cuando termine.'],
    ['call_connect_failed', 'No se pudo conectar la llamada. Intenta de nuevo.'],
    [
      'screen_share_failed',
      'No se pudo compartir la pantalla. Revisa el permiso de grabación de pantalla del sistema.',
    ],
    ['has_digital_signature', 'Este PDF ya tiene una firma digital'],
    ['encrypted_pdf', 'Este PDF tiene contraseña: no se puede firmar'],
    ['not_pdf', 'Este archivo no es un PDF'],
    ['invalid_pdf', 'No pude leer este PDF'],
    ['too_many_signatures', 'Ya tienes demasiadas firmas guardadas'],
  ])('code %s', (code, expected) => {
    expect(errorText(serviceError(code), 'es')).toBe(expected);
  });

  it.each(['mic_denied', 'mic_blocked_os', 'mic_busy', 'mic_missing'])(
    'microphone code %s has its own text in both languages',
    (code) => {
      const error = new ApiError(0, code, '');
      for (const lang of ['es', 'en'] as const) {
        const shown = errorText(error, lang);
        expect(shown).not.toBe(errorText(new ApiError(0, 'unknown_code', ''), lang));
        expect(shown).not.toContain(code);
      }
    },
  );
});

describe('client errors', () => {
  it.each([
    [clientErrors.sessionChanged(), 409, 'session_changed'],
    [clientErrors.waPrivacyChanged(), 409, 'wa_privacy_changed'],
    [clientErrors.waPrivate(true), 404, 'wa_private'],
    [clientErrors.network(), 0, 'network'],
    [clientErrors.canceled(), 0, 'canceled'],
  ])('%o', (error, status, code) => {
    expect(error).toMatchObject({ status, code });
  });

  it('too_large names the file, its size in whole MB and the maximum', () => {
    expect(clientErrors.tooLarge('informe.pdf', 151 * 1048576).message).toBe(
      '«informe.pdf» pesa 151 MB; el máximo es 150 MB',
    );
    expect(clientErrors.waPrivacyChanged(true).message).toBe(
      'El archivo de WhatsApp ya no está disponible.',
    );
    expect(clientErrors.waPrivate().message).toBe('Chat de WhatsApp no disponible.');
  });
});
