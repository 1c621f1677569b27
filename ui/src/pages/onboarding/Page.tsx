// The onboarding gate: shown alone, without sidebar or top bar, until the core
// reports the onboarding as completed.
export default function Onboarding() {
  return <main className="k-onboarding" data-page="onboarding" />;
}
