import { describe, expect, it } from 'vitest';
import * as catalogue from './index';
import type { Http } from '../http/http_client';
import { json, makeHttp } from '../http/test_support';

const C = '6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b';
const ACC = '0b6f8f0e-1c2d-4e5f-8a9b-0c1d2e3f4a5b';
const API = 'https://svc.test/api/v1';

// Operation names of the catalogue that the state store implements on top of these calls
// (openConversation, loadOlder…) are not listed; descriptive rows map to their function.
const OPERATIONS =
  `acceptInvitation addMembers addReading archiveGroup mailAttachmentPath bookingPages
bookings callHeartbeat callHistory callTranscript cancelBooking cancelEvent cancelMailReply
cancelScheduled catchUp commentEvent commentIssue commentMail completeReminder confirmMailProvider
confirmMeetingProvider confirmSignup connectMailProvider connectMeetingProvider createBookingPage
createCallLink createChat createChildIssue createConversation createEvent createGroup
createIntegration createInvitation createIssue createMcpToken createMeeting createOrgAgent
createOrgInvitation createPersonalIssue createReminder createRoom createSignature createTopic
createWorkspace declineCall deleteIssue deleteMessage deleteRoom deleteSignature deleteTopic deliver
derive disableOrgAgent discardWaDraft disconnectMailProvider disconnectMeetingProvider
draftMailReply editMessage enterRoom eventComments forwardShared getMail inviteToCall issueDetail
issueReport joinCall leaveCall listIntegrations listInvitations listLinks listMail listMentions
listOrgAgents listSavedLinks listSignatures listSignings liveMailHtml loadActiveCalls loadBlocks
loadBootstrap loadCall loadEvent loadEvents loadIssues loadOversight loadPins loadReminders
loadScheduled loadSharedMailFull loadTaskInbox loadTopics login logout mailComments
mailConnections mailHtml mailOriginal mailTask mailUnread markCallsSeen markRead
markTaskInboxSeen markTreeRead markUnread mcpActivity mcpTokens meetingConnections myRooms
myStorage openDirect openSide openViewOnce orgStorage patchPersonalPreferences previewInvitation
previewOrgInvitation previewSignupConfirmation addReaction removeReaction readingDigest
readingList refresh removeConversationAvatar removeMember reorderTopics replyLiveMail replyMail
resendInvitation retryTranscription returnResult reviewIssue revokeCallLinks revokeIntegration
revokeInvitation revokeMcpToken revokeSession ringingCall rotateIntegrationToken
rotateOrgAgentToken rsvp scheduleMessage searchAll searchChat sendCallAudio sendCallTranscript
sendScheduledNow sendWaDraft sendWhatsApp sessions setAvailability setCallTranscription
setConversationAvatar setConversationPrefs setDnd setJoinPolicy setLinkDigest setLinkPreviewMode
setLinkState setMailPin setMemberAdmin setMessagePinned setMessageTopic setReactionActions
setReadingSeen setSleep setSounds setTaskColumns setTicketIntake setWaInbox setWorkspacePinned
shareCall shareMail shareWhatsApp loadSharedMailBatch signInfo signPdf signup snoozeReminder
ssoComplete ssoStartUrl startCall summarizeLink taskColumns ticketIntake updateBookingPage
updateEvent updateIntegration updateIssue updateMcpToken updateScheduled updateTopic
uploadAttachment uploadAttachmentThumb uploadIssueAttachment uploadVideo videoPlayUrl waDrafts
yxSide yxSideAsk yxSideNew yxSideOpen yxSidePending yxSidePendingRefresh yxSideReply
yxSideSuggest`.split(/\s+/);

describe('endpoint catalogue', () => {
  it('has an operation for every named endpoint', () => {
    const missing = OPERATIONS.filter(
      (name) => typeof (catalogue as Record<string, unknown>)[name] !== 'function',
    );
    expect(missing).toEqual([]);
  });

  type Case = [string, (http: Http) => Promise<unknown>, string, string, unknown?];
  it.each<Case>([
    ['loadBootstrap', (h) => catalogue.loadBootstrap(h), 'GET', '/bootstrap'],
    [
      'deliver trims the body',
      (h) => catalogue.deliver(h, C, { clientMessageId: 'cmid-0001', body: '  hola  ' }),
      'POST',
      `/conversations/${C}/messages`,
      { clientMessageId: 'cmid-0001', body: 'hola' },
    ],
    [
      'loadMessages',
      (h) => catalogue.loadMessages(h, C, { before: 40 }),
      'GET',
      `/conversations/${C}/messages?before=40&limit=50`,
    ],
    [
      'catchUp',
      (h) => catalogue.catchUp(h, C, { after: 0 }),
      'GET',
      `/conversations/${C}/events?after=0&limit=200`,
    ],
    [
      'markRead',
      (h) => catalogue.markRead(h, C, 12),
      'POST',
      `/conversations/${C}/read`,
      { seq: 12 },
    ],
    [
      'addReaction encodes the normalised emoji',
      (h) => catalogue.addReaction(h, 'm1', '❤'),
      'PUT',
      `/messages/m1/reactions/${encodeURIComponent('❤️')}`,
      {},
    ],
    [
      'removeReaction',
      (h) => catalogue.removeReaction(h, 'm1', '👍'),
      'DELETE',
      `/messages/m1/reactions/${encodeURIComponent('👍')}`,
    ],
    [
      'setMessagePinned off',
      (h) => catalogue.setMessagePinned(h, 'm1', false),
      'DELETE',
      '/messages/m1/pin',
    ],
    [
      'createGroup fills defaults',
      (h) => catalogue.createGroup(h, { name: 'Obra', target: { kind: 'org' } }),
      'POST',
      '/groups',
      {
        name: 'Obra',
        target: { kind: 'org' },
        memberIds: [],
        inviteEmails: [],
        inviteRole: 'member',
        internal: false,
        shareLink: false,
        lang: 'es',
      },
    ],
    [
      'suggestReturn carries the consent to outside processing',
      (h) => catalogue.suggestReturn(h, C, true),
      'POST',
      `/conversations/${C}/return/suggest`,
      { aiConsent: true },
    ],
    [
      'acceptInvitation encodes the token',
      (h) => catalogue.acceptInvitation(h, 'a/b c'),
      'POST',
      '/invitations/a%2Fb%20c/accept',
      {},
    ],
    [
      'listInvitations',
      (h) => catalogue.listInvitations(h, 'organizations', 'o1'),
      'GET',
      '/organizations/o1/invitations',
    ],
    [
      'getMail encodes the thread id',
      (h) => catalogue.getMail(h, 'google', 'id/with+chars'),
      'GET',
      '/mail/messages/google/id%2Fwith%2Bchars',
    ],
    [
      'sendWhatsApp encodes the chat address',
      (h) => catalogue.sendWhatsApp(h, ACC, '57300@s.whatsapp.net', 'hola'),
      'POST',
      `/whatsapp/chats/${ACC}/57300%40s.whatsapp.net/send`,
      { text: 'hola' },
    ],
    [
      'yxSidePending joins sources',
      (h) => catalogue.yxSidePending(h, [`c:${C}`, `wa:${ACC}:x@g.us`]),
      'GET',
      `/yx/side/pending?sources=${encodeURIComponent(`c:${C},wa:${ACC}:x@g.us`)}`,
    ],
    [
      'leaveCall for everyone',
      (h) => catalogue.leaveCall(h, 'k1', undefined, true),
      'POST',
      '/calls/k1/end',
      {},
    ],
    [
      'loadIssues flags',
      (h) => catalogue.loadIssues(h, { mine: '1', open: '1' }),
      'GET',
      '/issues?mine=1&open=1',
    ],
    ['logout sends an empty object', (h) => catalogue.logout(h), 'POST', '/auth/logout', {}],
    ['setDnd', (h) => catalogue.setDnd(h, null), 'PUT', '/me/dnd', { until: null }],
    [
      'videoPlayUrl download',
      (h) => catalogue.videoPlayUrl(h, 'a1', true),
      'GET',
      '/attachments/a1/play?download=1',
    ],
  ])('%s', async (_name, call, method, path, body) => {
    const { http, sent } = makeHttp([json(200, {})]);
    await call(http);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.method).toBe(method);
    expect(sent[0]!.url).toBe(API + path);
    if (body === undefined) expect(sent[0]!.body).toBeUndefined();
    else expect(JSON.parse(String(sent[0]!.body))).toEqual(body);
    expect(sent[0]!.headers.authorization).toBe('Bearer token-1');
  });

  it.each<[string, (http: Http) => Promise<unknown>, string]>([
    ['previewInvitation', (h) => catalogue.previewInvitation(h, 'tok'), '/invitations/tok'],
    [
      'previewOrgInvitation',
      (h) => catalogue.previewOrgInvitation(h, 'tok'),
      '/org-invitations/tok',
    ],
    [
      'previewSignupConfirmation',
      (h) => catalogue.previewSignupConfirmation(h, 't'),
      '/auth/signup/confirm/t',
    ],
    ['describeFileLink', (h) => catalogue.describeFileLink(h, 'f'), '/file-links/f'],
    ['joinCallLink', (h) => catalogue.joinCallLink(h, 'l', ' Ana '), '/call-links/l/join'],
    [
      'guestHeartbeat',
      (h) => catalogue.guestHeartbeat(h, 'g', 's'.repeat(20)),
      '/call-guests/g/heartbeat',
    ],
    [
      'publicBookingPage',
      (h) => catalogue.publicBookingPage(h, 'ana-ruiz', 'es'),
      '/book/ana-ruiz?lang=es',
    ],
    [
      'bookSlot',
      (h) =>
        catalogue.bookSlot(h, 'ana-ruiz', {
          startsAt: '2026-12-20T15:00:00-05:00',
          name: 'Leo',
          email: ' LEO@X.CO ',
        }),
      '/book/ana-ruiz',
    ],
  ])('public %s never sends the bearer token', async (_name, call, path) => {
    const { http, sent } = makeHttp([json(200, {})]);
    await call(http);
    expect(sent[0]!.url).toBe(API + path);
    expect(sent[0]!.headers.authorization).toBeUndefined();
  });

  it('refuses a body that breaks the rules before any request, naming the paths', async () => {
    const { http, sent } = makeHttp([]);
    await expect(
      catalogue.deliver(http, C, { clientMessageId: 'cmid-0001', body: '   ' }),
    ).rejects.toMatchObject({
      status: 400,
      code: 'bad_request',
      details: [{ path: 'body', message: 'body_or_attachments' }],
    });
    await expect(catalogue.addReaction(http, 'm1', '👍👍')).rejects.toMatchObject({
      code: 'invalid_emoji',
    });
    await expect(catalogue.openDirect(http, 'not-a-uuid')).rejects.toMatchObject({
      details: [expect.objectContaining({ path: 'userId' })],
    });
    expect(sent).toHaveLength(0);
  });

  it('the booking form lower-cases the e-mail and applies its defaults', async () => {
    const { http, sent } = makeHttp([json(200, {})]);
    await catalogue.bookSlot(http, 'ana', {
      startsAt: '2026-12-20T15:00:00-05:00',
      name: ' Leo ',
      email: ' LEO@X.CO ',
    });
    expect(JSON.parse(String(sent[0]!.body))).toEqual({
      startsAt: '2026-12-20T15:00:00-05:00',
      name: 'Leo',
      email: 'leo@x.co',
      timezone: 'UTC',
      lang: 'es',
    });
  });

  it('builds the single sign-on start address with S256', () => {
    const { http } = makeHttp([]);
    const url = new URL(
      catalogue.ssoStartUrl(http, 'microsoft', {
        platform: 'macos',
        codeChallenge: 'c'.repeat(43),
        next: '/c/1',
        redirectScheme: 'wendro',
      }),
    );
    expect(url.origin + url.pathname).toBe(`${API}/auth/microsoft/start`);
    expect(Object.fromEntries(url.searchParams)).toEqual({
      platform: 'macos',
      code_challenge: 'c'.repeat(43),
      code_challenge_method: 'S256',
      next: '/c/1',
      redirect_scheme: 'wendro',
    });
  });

  it('reads shared mail in batches of at most 50 ids', async () => {
    const ids = Array.from({ length: 120 }, (_, i) => `m${i}`);
    const { http, sent } = makeHttp([
      json(200, { mails: ids.slice(0, 50).map((id) => ({ id })) }),
      json(200, { mails: ids.slice(50, 100).map((id) => ({ id })) }),
      json(200, { mails: ids.slice(100).map((id) => ({ id })) }),
    ]);
    const mails = await catalogue.loadSharedMailBatch(http, ids);
    expect(mails.map((m) => m.id)).toEqual(ids);
    expect(sent.map((s) => new URL(s.url).searchParams.get('ids')!.split(',').length)).toEqual([
      50, 50, 20,
    ]);
  });
});
