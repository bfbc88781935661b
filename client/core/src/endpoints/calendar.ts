// Calendar events, meetings and booking pages.
import {
  ProviderConnectConfirmRequest,
  ProviderConnectStartRequest,
  type MeetingProvider,
} from '../records/identity';
import {
  BookingPageRequest,
  BookSlotRequest,
  CreateMeetingRequest,
  EventCommentRequest,
  EventRequest,
  EventsRangeQuery,
  MoveBookingRequest,
  RsvpRequest,
} from '../records/work_requests';
import type { CalendarEvent } from '../records/work';
import { checked, del, get, patch, post, seg, type Http, type Loose } from './support';

const event = (id: string) => `/events/${seg(id)}`;

export interface EventAnswer {
  event: CalendarEvent;
  [extra: string]: unknown;
}

export const loadEvents = async (http: Http, query: EventsRangeQuery) =>
  get<{ events: CalendarEvent[] }>(http, '/events', checked(EventsRangeQuery, query));

export const loadEvent = async (http: Http, id: string) => get<EventAnswer>(http, event(id));

export const createEvent = async (http: Http, conversationId: string, body: EventRequest) =>
  post<EventAnswer>(
    http,
    `/conversations/${seg(conversationId)}/events`,
    checked(EventRequest, body),
  );

export const updateEvent = async (http: Http, id: string, body: EventRequest) =>
  patch<EventAnswer>(http, event(id), checked(EventRequest, body));

export const cancelEvent = async (http: Http, id: string) => del<EventAnswer>(http, event(id));

export const rsvp = async (http: Http, id: string, answer: RsvpRequest['rsvp']) =>
  post<EventAnswer>(http, `${event(id)}/rsvp`, checked(RsvpRequest, { rsvp: answer }));

export const eventComments = async (http: Http, id: string) =>
  get<{ comments: Loose[] }>(http, `${event(id)}/comments`);

export const commentEvent = async (http: Http, id: string, body: string) =>
  post<EventAnswer & { comment: Loose }>(
    http,
    `${event(id)}/comments`,
    checked(EventCommentRequest, { body }),
  );

export const meetingConnections = async (http: Http) =>
  get<{ connections: Loose[] }>(http, '/meetings/connections');

export const connectMeetingProvider = async (
  http: Http,
  provider: MeetingProvider,
  body: ProviderConnectStartRequest,
) =>
  post<{ url: string } & Loose>(
    http,
    `/meetings/connect/${seg(provider)}`,
    checked(ProviderConnectStartRequest, body),
  );

export const confirmMeetingProvider = async (http: Http, body: ProviderConnectConfirmRequest) =>
  post<Loose>(http, '/meetings/connect/confirm', checked(ProviderConnectConfirmRequest, body));

export const disconnectMeetingProvider = async (http: Http, provider: MeetingProvider) =>
  del<Loose>(http, `/meetings/connections/${seg(provider)}`);

/** Carries a client-made idempotency key so a retry never creates a second meeting. */
export const createMeeting = async (http: Http, body: CreateMeetingRequest) =>
  post<Loose>(http, '/meetings', checked(CreateMeetingRequest, body));

export const bookingPages = async (http: Http) => get<{ pages: Loose[] }>(http, '/booking/pages');

export const createBookingPage = async (http: Http, body: BookingPageRequest) =>
  post<Loose>(http, '/booking/pages', checked(BookingPageRequest, body));

export const updateBookingPage = async (http: Http, id: string, body: BookingPageRequest) =>
  patch<Loose>(http, `/booking/pages/${seg(id)}`, checked(BookingPageRequest, body));

export const bookings = async (http: Http) => get<{ bookings: Loose[] }>(http, '/booking/bookings');

export const cancelBooking = async (http: Http, id: string) =>
  post<Loose>(http, `/booking/bookings/${seg(id)}/cancel`);

// ---- Public booking pages (no account) ---------------------------------------------------------

type Lang = 'es' | 'en';

export const publicBookingPage = async (http: Http, slug: string, lang: Lang) =>
  http.publicRequest<Loose>('GET', `/book/${seg(slug)}`, undefined, { lang });

export const publicBookingSlots = async (
  http: Http,
  slug: string,
  range: { from: string; to: string; lang: Lang },
) => http.publicRequest<Loose>('GET', `/book/${seg(slug)}/slots`, undefined, range);

export const bookSlot = async (http: Http, slug: string, body: BookSlotRequest) =>
  http.publicRequest<Loose>('POST', `/book/${seg(slug)}`, checked(BookSlotRequest, body));

export const publicBooking = async (http: Http, token: string, lang: Lang) =>
  http.publicRequest<Loose>('GET', `/booking/${seg(token)}`, undefined, { lang });

export const rescheduleBooking = async (http: Http, token: string, startsAt: string, lang: Lang) =>
  http.publicRequest<Loose>(
    'POST',
    `/booking/${seg(token)}/reschedule`,
    checked(MoveBookingRequest, { startsAt }),
    { lang },
  );

export const cancelPublicBooking = async (http: Http, token: string, lang: Lang) =>
  http.publicRequest<Loose>('POST', `/booking/${seg(token)}/cancel`, {}, { lang });
