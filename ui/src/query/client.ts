import { QueryClient, keepPreviousData } from '@tanstack/react-query';

export function makeQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        refetchOnWindowFocus: false,
        retry: 1,
        staleTime: 30_000,
        placeholderData: keepPreviousData,
      },
    },
  });
}

export const queryClient = makeQueryClient();
